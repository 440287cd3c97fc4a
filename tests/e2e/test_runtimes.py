"""`workspace` and `deployment`: requests sent, tables, detail blocks, JSON,
messages and the delete confirmation."""

import json
import os
import select
import signal
import subprocess
import time

import pytest

from e2e_support import api_calls, enc, pretty, runtime, table
from server import (ENV_DEVELOPMENT, PROJECT_ANALYTICS, RT_ALICE_DEV, RT_ANALYTICS_PROD, RT_BILLING_DEV,
                    RT_BILLING_PROD, RT_BOB_SANDBOX, _runtime)

LIST_WORKSPACES = ("GET", "/api/v1/runtimes?kind=workspace", None)


def lookup(title, kind):
    return ("GET", "/api/v1/runtimes?title=%s&kind=%s" % (enc(title), kind), None)


def made_runtime(uuid, title, kind="workspace", health="running", paused=False, profile="default",
                 automations=None, snooze=None, branch="main"):
    return _runtime(uuid, "id-" + title, title, kind, PROJECT_ANALYTICS, ENV_DEVELOPMENT, None,
                    "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", health, paused, profile, None, branch,
                    automations, snooze)


# -- list


def test_workspace_list_table(cli, fake):
    out = cli("workspace", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == table(["TITLE", "UUID", "HEALTH", "PROFILE"], [
        ["alice-dev", RT_ALICE_DEV, "running", "default"],
        ["bob-sandbox", RT_BOB_SANDBOX, "paused", "large-memory"],
        ["billing-dev", RT_BILLING_DEV, "failed", "small"],
    ])
    assert api_calls(fake) == [LIST_WORKSPACES]


def test_deployment_list_table_shows_automations_and_health_text(cli, fake):
    fake.set_data(runtimes=[
        made_runtime("d1", "on-running", "deployment", automations=True),
        made_runtime("d2", "off-paused", "deployment", health="running", paused=True, automations=False),
        made_runtime("d3", "unknown", "deployment", health=None, automations=None),
    ])
    out = cli("deployment", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == table(["TITLE", "UUID", "HEALTH", "AUTOMATIONS"], [
        ["on-running", "d1", "running", "on"],
        ["off-paused", "d2", "paused", "off"],
        ["unknown", "d3", "-", "-"],
    ])
    assert api_calls(fake) == [("GET", "/api/v1/runtimes?kind=deployment", None)]


def test_workspace_list_absent_profile_is_a_dash(cli, fake):
    fake.set_data(runtimes=[made_runtime("w1", "w", profile=None)])
    out = cli("workspace", "list")
    assert out.stdout == table(["TITLE", "UUID", "HEALTH", "PROFILE"], [["w", "w1", "running", "-"]]), out


def test_list_filters_in_query_order_and_encoded(cli, fake):
    out = cli("workspace", "list", "--environment", "Development", "--project", "Customer Analytics",
              "--title", "alice-dev")
    assert out.status == 0, out
    assert api_calls(fake) == [("GET", "/api/v1/runtimes?title=alice%2Ddev&kind=workspace"
                                       "&project=Customer%20Analytics&environment=Development", None)]
    assert out.stdout.splitlines()[1].startswith("alice-dev  ")


@pytest.mark.parametrize("kind", ["workspace", "deployment"])
def test_list_json_is_the_records_in_server_order(cli, fake, kind):
    out = cli("-o", "json", kind, "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == pretty([r for r in fake.data()["runtimes"] if r["kind"] == kind])


@pytest.mark.parametrize("kind", ["workspace", "deployment"])
def test_empty_list(cli, fake, kind):
    fake.set_data(runtimes=[])
    text, js = cli(kind, "list"), cli(kind, "list", "-o", "json")
    assert (text.status, text.stdout, text.stderr) == (0, "", "No results.\n"), text
    assert (js.status, js.stdout, js.stderr) == (0, "[]\n", ""), js


# -- get

ALICE_BLOCK = f"""\
Title:        alice-dev
UUID:         {RT_ALICE_DEV}
ID:           ws-d7d148
Kind:         workspace
Health:       running
Project:      {PROJECT_ANALYTICS}
Environment:  {ENV_DEVELOPMENT}
Profile:      default
Branch:       feature/churn-model
Automations:  off
Auto-snooze:  60 min
Build:        -
Created:      2025-05-12T08:30:00Z
Updated:      2025-06-03T07:58:12Z
"""


def test_workspace_get_detail_block(cli, fake):
    out = cli("workspace", "get", "alice-dev")
    assert (out.status, out.stdout, out.stderr) == (0, ALICE_BLOCK, ""), out
    assert api_calls(fake) == [lookup("alice-dev", "workspace")]


def test_get_by_uuid_skips_the_lookup_and_the_kind(cli, fake):
    out = cli("workspace", "get", "ignored", "--uuid", RT_ANALYTICS_PROD)
    assert out.status == 0, out
    assert api_calls(fake) == [("GET", "/api/v1/runtimes/" + RT_ANALYTICS_PROD, None)]
    lines = out.stdout.splitlines()
    assert lines[0] == "Title:        analytics-prod"
    assert "Kind:         deployment" in lines
    assert "Automations:  on" in lines
    assert "Auto-snooze:  0 min" in lines
    assert "Build:        0a9d232d-050a-435b-8a3d-27d385e5b032" in lines


def test_detail_block_leaves_out_absent_automations_and_snooze(cli, fake):
    fake.set_data(runtimes=[made_runtime("w1", "bare", health="running", paused=True, profile=None,
                                         branch=None)])
    out = cli("workspace", "get", "bare")
    assert out.status == 0, out
    assert out.stdout == ("Title:        bare\nUUID:         w1\nID:           id-bare\nKind:         workspace\n"
                          "Health:       paused\nProject:      %s\nEnvironment:  %s\nProfile:      -\n"
                          "Branch:       -\nBuild:        -\nCreated:      2025-01-01T00:00:00Z\n"
                          "Updated:      2025-01-02T00:00:00Z\n" % (PROJECT_ANALYTICS, ENV_DEVELOPMENT))


@pytest.mark.parametrize("kind, title", [("workspace", "bob-sandbox"), ("deployment", "billing-prod")])
def test_get_json_is_the_record(cli, fake, kind, title):
    out = cli(kind, "get", title, "-o", "json")
    assert (out.status, out.stdout, out.stderr) == (0, pretty(runtime(fake, title)), ""), out


def test_get_of_the_other_kind_is_not_found(cli, fake):
    out = cli("deployment", "get", "alice-dev")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: no deployment found with title 'alice-dev'\n"
    assert api_calls(fake) == [lookup("alice-dev", "deployment")]


def test_get_of_an_ambiguous_title_lists_the_matches(cli, fake):
    fake.set_data(runtimes=[made_runtime("u-1", "twin"), made_runtime("u-2", "twin")])
    out = cli("workspace", "get", "twin")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == ("Error: multiple workspaces found with title 'twin', use --uuid to specify one: "
                          "u-1 (twin), u-2 (twin)\n")


# -- create


def test_workspace_create_sends_every_given_field(cli, fake):
    out = cli("workspace", "create", "--title", "my-ws", "--environment", "Production", "--project",
              "Customer Analytics", "--profile", "default", "--git-branch", "main", "--git-branch-base",
              "develop", "--size", "Medium", "--storage-size", "20", "--auto-snooze-timeout-minutes", "45")
    assert (out.status, out.stderr) == (0, ""), out
    created = runtime(fake, "my-ws")
    assert out.stdout == "Created workspace 'my-ws' (%s)\n" % created["uuid"]
    assert api_calls(fake) == [("POST", "/api/v1/workspaces",
                                '{"auto_snooze_timeout_minutes":45,"base_git_branch":"develop",'
                                '"environment":"Production","profile_name":"default",'
                                '"project":"Customer Analytics","size":"Medium","storage_size":20,'
                                '"title":"my-ws","working_git_branch":"main"}')]
    assert created["auto_snooze_timeout_minutes"] == 45


@pytest.mark.parametrize("automations, body_head", [
    ([], ""),
    (["--enable-automations", "true"], '"enable_automations":true,'),
    (["--enable-automations", "false"], '"enable_automations":false,'),
])
def test_deployment_create_automations_only_when_given(cli, fake, automations, body_head):
    out = cli("deployment", "create", "--title", "prod", "--environment", "Production", "--project",
              "Billing Pipeline", "--profile", "small", "--git-branch", "main", *automations)
    assert out.status == 0, out
    body = ('{%s"environment":"Production","profile_name":"small","project":"Billing Pipeline",'
            '"title":"prod","working_git_branch":"main"}' % body_head)
    assert api_calls(fake) == [("POST", "/api/v1/deployments", body)]
    assert out.stdout == "Created deployment 'prod' (%s)\n" % runtime(fake, "prod")["uuid"]


def test_create_json_is_the_created_record(cli, fake):
    out = cli("-o", "json", "workspace", "create", "--title", "j", "--environment", "Production",
              "--project", "Billing Pipeline", "--profile", "small", "--git-branch", "main")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == pretty(runtime(fake, "j"))


def test_create_error_from_the_server(cli, fake):
    out = cli("workspace", "create", "--title", "x", "--environment", "Nowhere", "--project",
              "Billing Pipeline", "--profile", "small", "--git-branch", "main")
    assert (out.status, out.stdout, out.stderr) == (1, "", "Error: API error (HTTP 404): Environment not found\n")


# -- update


def test_update_resolves_then_patches_and_names_the_new_title(cli, fake):
    out = cli("workspace", "update", "alice-dev", "--title", "alice-main")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == "Updated workspace 'alice-main' (%s)\n" % RT_ALICE_DEV
    assert api_calls(fake) == [lookup("alice-dev", "workspace"),
                               ("PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, '{"title":"alice-main"}')]


def test_update_sends_every_given_field(cli, fake):
    out = cli("workspace", "update", "x", "--uuid", RT_BILLING_DEV, "--git-branch", "fix/a", "--git-branch-base",
              "release", "--profile", "default", "--size", "Large", "--storage-size", "0",
              "--auto-snooze-timeout-minutes", "15")
    assert out.status == 0, out
    assert api_calls(fake) == [("PATCH", "/api/v1/runtimes/" + RT_BILLING_DEV,
                                '{"auto_snooze_timeout_minutes":15,"base_git_branch":"release",'
                                '"profile_name":"default","size":"Large","storage_size":0,'
                                '"working_git_branch":"fix/a"}')]
    assert out.stdout == "Updated workspace 'billing-dev' (%s)\n" % RT_BILLING_DEV


def test_deployment_update_automations_json(cli, fake):
    out = cli("deployment", "update", "analytics-prod", "--enable-automations", "false", "-o", "json")
    assert (out.status, out.stderr) == (0, ""), out
    assert api_calls(fake) == [lookup("analytics-prod", "deployment"),
                               ("PATCH", "/api/v1/runtimes/" + RT_ANALYTICS_PROD, '{"enable_automations":false}')]
    assert json.loads(out.stdout)["enable_automations"] is False
    assert out.stdout == pretty(runtime(fake, "analytics-prod"))


@pytest.mark.parametrize("kind", ["workspace", "deployment"])
def test_update_without_fields_fails_before_any_request(cli, fake, kind):
    out = cli(kind, "update", "does-not-exist")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == ("Error: no fields to update \u2014 provide at least one of --title, --git-branch, "
                          "--profile, --size, etc.\n")
    assert fake.requests() == []


# -- pause and resume


@pytest.mark.parametrize("args, call, message", [
    (["workspace", "pause", "alice-dev"],
     ("POST", "/api/v1/runtimes/%s:pause" % RT_ALICE_DEV, None), "Paused workspace 'alice-dev'\n"),
    (["workspace", "resume", "bob-sandbox"],
     ("POST", "/api/v1/runtimes/%s:resume" % RT_BOB_SANDBOX, None), "Resumed workspace 'bob-sandbox'\n"),
    (["deployment", "pause-automations", "analytics-prod"],
     ("PATCH", "/api/v1/runtimes/" + RT_ANALYTICS_PROD, '{"enable_automations":false}'),
     "Paused automations on deployment 'analytics-prod'\n"),
    (["deployment", "resume-automations", "billing-prod"],
     ("PATCH", "/api/v1/runtimes/" + RT_BILLING_PROD, '{"enable_automations":true}'),
     "Resumed automations on deployment 'billing-prod'\n"),
])
def test_pause_and_resume(cli, fake, args, call, message):
    out = cli(*args)
    assert (out.status, out.stdout, out.stderr) == (0, message, ""), out
    assert api_calls(fake) == [lookup(args[2], args[0]), call]


def test_pause_by_uuid_json(cli, fake):
    out = cli("workspace", "pause", "whatever", "--uuid", RT_ALICE_DEV, "-o", "json")
    assert (out.status, out.stderr) == (0, ""), out
    assert api_calls(fake) == [("POST", "/api/v1/runtimes/%s:pause" % RT_ALICE_DEV, None)]
    assert out.stdout == pretty(runtime(fake, "alice-dev"))
    assert json.loads(out.stdout)["paused"] is True


# -- delete

PROMPT = "Delete workspace 'alice-dev'? [y/N] "


@pytest.mark.parametrize("answer", ["y\n", "Y\n", "  Y \t\n", "y"])
def test_delete_confirmed(cli, fake, answer):
    out = cli("workspace", "delete", "alice-dev", input=answer)
    assert (out.status, out.stdout, out.stderr) == (0, "Deleted workspace 'alice-dev'\n", PROMPT), out
    assert api_calls(fake) == [lookup("alice-dev", "workspace"), ("DELETE", "/api/v1/runtimes/" + RT_ALICE_DEV, None)]


@pytest.mark.parametrize("answer", ["N\n", "n\n", "yes\n", "\n", "", "nope\ny\n"])
def test_delete_declined_or_end_of_input_cancels(cli, fake, answer):
    out = cli("workspace", "delete", "alice-dev", input=answer)
    assert (out.status, out.stdout, out.stderr) == (0, "", PROMPT + "Cancelled.\n"), out
    assert api_calls(fake) == [lookup("alice-dev", "workspace")]
    runtime(fake, "alice-dev")  # still there


def test_delete_with_yes_asks_nothing(cli, fake):
    out = cli("deployment", "delete", "billing-prod", "--yes")
    assert (out.status, out.stdout, out.stderr) == (0, "Deleted deployment 'billing-prod'\n", ""), out
    assert api_calls(fake) == [lookup("billing-prod", "deployment"),
                               ("DELETE", "/api/v1/runtimes/" + RT_BILLING_PROD, None)]


def test_delete_by_uuid_names_the_title_as_typed(cli, fake):
    out = cli("deployment", "delete", "Some Name", "--uuid", RT_BILLING_PROD, input="y\n")
    assert (out.status, out.stdout, out.stderr) == (
        0, "Deleted deployment 'Some Name'\n", "Delete deployment 'Some Name'? [y/N] "), out
    assert api_calls(fake) == [("DELETE", "/api/v1/runtimes/" + RT_BILLING_PROD, None)]


def test_delete_json_still_asks_and_prints_the_identifier(cli, fake):
    out = cli("-o", "json", "workspace", "delete", "alice-dev", input="y\n")
    assert (out.status, out.stderr) == (0, PROMPT), out
    assert out.stdout == '{\n  "deleted": "%s"\n}\n' % RT_ALICE_DEV
    cancelled = cli("-o", "json", "workspace", "delete", "bob-sandbox", input="n\n")
    assert (cancelled.status, cancelled.stdout) == (0, ""), cancelled


def test_delete_of_an_unknown_title_fails_before_the_prompt(cli, fake):
    out = cli("deployment", "delete", "nope", input="y\n")
    assert (out.status, out.stdout, out.stderr) == (1, "", "Error: no deployment found with title 'nope'\n"), out
    assert api_calls(fake) == [lookup("nope", "deployment")]


def test_delete_refused_by_the_server(cli, fake):
    fake.script(method="DELETE", path="/api/v1/runtimes/" + RT_ALICE_DEV, status=409,
                json={"detail": "runtime is busy"})
    out = cli("workspace", "delete", "alice-dev", "--yes")
    assert (out.status, out.stdout, out.stderr) == (1, "", "Error: API error (HTTP 409): runtime is busy\n"), out


def test_ctrl_c_at_the_prompt_ends_the_command_without_deleting(program, env, fake):
    proc = subprocess.Popen([program, "workspace", "delete", "alice-dev"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        shown, deadline = b"", time.monotonic() + 20
        while not shown.endswith(PROMPT.encode()):
            assert time.monotonic() < deadline, "no prompt: %r" % shown
            if select.select([proc.stderr], [], [], 0.5)[0]:
                shown += os.read(proc.stderr.fileno(), 4096)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=10) == -signal.SIGINT
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.communicate()
    assert api_calls(fake) == [lookup("alice-dev", "workspace")]
