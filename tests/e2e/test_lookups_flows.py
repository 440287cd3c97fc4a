"""`flow`, `environment`, `project` and `profile`: requests sent, tables,
detail blocks, JSON and failures."""

import json
import re

import pytest

from e2e_support import api_calls, enc, pretty, sorted_json, table
from server import (ENV_DEVELOPMENT, ENV_PRODUCTION, PROJECT_ANALYTICS, PROJECT_BILLING, RT_ALICE_DEV,
                    RT_ANALYTICS_PROD, RT_BILLING_PROD)


def lookup(title, kind):
    return ("GET", "/api/v1/runtimes?title=%s&kind=%s" % (enc(title), kind), None)


def flow_run(fake, name):
    return next(r for r in fake.data()["flow_runs"] if r["name"] == name)


def as_written(run):
    """A flow run as the program writes it: declared field order, a generic error sorted by key."""
    return {**run, "error": sorted_json(run["error"])}


# -- environments and projects


def test_environment_list(cli, fake):
    out = cli("environment", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == table(["TITLE", "UUID"], [["Production", ENV_PRODUCTION], ["Development", ENV_DEVELOPMENT]])
    assert api_calls(fake) == [("GET", "/api/v1/environments", None)]


@pytest.mark.parametrize("title, expected", [
    ("a", "TITLE  UUID\na      e-1\n"),              # the header sets the width
    ("\u00e4\u00f6\u00fc", "TITLE   UUID\n\u00e4\u00f6\u00fc     e-1\n"),  # width in bytes, filled in characters
])
def test_table_widths(cli, fake, title, expected):
    fake.set_data(environments=[{"uuid": "e-1", "id": "x", "title": title}])
    out = cli("environment", "list")
    assert (out.status, out.stdout, out.stderr) == (0, expected, ""), out


def test_environment_get_block_and_json(cli, fake):
    out = cli("environment", "get", "Production")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == "Title:  Production\nUUID:   %s\nID:     production\n" % ENV_PRODUCTION
    assert api_calls(fake) == [("GET", "/api/v1/environments?title=Production", None)]
    js = cli("environment", "get", "Production", "-o", "json")
    assert js.stdout == pretty({"uuid": ENV_PRODUCTION, "id": "production", "title": "Production"})


def test_project_list_with_absent_path(cli, fake):
    projects = fake.data()["projects"]
    projects[1]["path"] = None
    fake.set_data(projects=projects)
    out = cli("project", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == table(["TITLE", "UUID", "PATH"], [
        ["Customer Analytics", PROJECT_ANALYTICS, "data-platform/customer-analytics"],
        ["Billing Pipeline", PROJECT_BILLING, "-"],
    ])
    js = cli("-o", "json", "project", "list")
    assert js.stdout == pretty(projects)


def test_project_get_block(cli, fake):
    out = cli("project", "get", "Customer Analytics")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == ("Title:       Customer Analytics\nUUID:        %s\nID:          customer-analytics\n"
                          "Path:        data-platform/customer-analytics\n"
                          "Repository:  bd3a2e65-11c4-4e69-bb85-c57ce8f14838\n" % PROJECT_ANALYTICS)
    assert api_calls(fake) == [("GET", "/api/v1/projects?title=Customer%20Analytics", None)]


@pytest.mark.parametrize("group", ["environment", "project"])
def test_lookup_not_found_and_ambiguous(cli, fake, group):
    out = cli(group, "get", "Nowhere")
    assert (out.status, out.stdout, out.stderr) == (1, "", "Error: no %s found with title 'Nowhere'\n" % group), out
    fake.script(method="GET", path="/api/v1/%ss" % group, json=[
        {"uuid": "u-1", "id": "one", "title": "Twin", "path": None, "repository_uuid": "r"},
        {"uuid": "u-2", "id": "two", "title": "twin", "path": None, "repository_uuid": "r"}])
    out = cli(group, "get", "twin")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == ("Error: multiple %ss found with title 'twin', use --uuid to specify one: "
                          "u-1 (Twin), u-2 (twin)\n" % group)


@pytest.mark.parametrize("group", ["environment", "project"])
def test_empty_lookup_list(cli, fake, group):
    fake.set_data(**{group + "s": []})
    text, js = cli(group, "list"), cli(group, "list", "-o", "json")
    assert (text.status, text.stdout, text.stderr) == (0, "", "No results.\n"), text
    assert (js.status, js.stdout, js.stderr) == (0, "[]\n", ""), js


# -- profiles


@pytest.mark.parametrize("args, calls, names", [
    (["--workspace", "alice-dev"],
     [lookup("alice-dev", "workspace"), ("GET", "/api/v1/profiles?runtime_uuid=" + enc(RT_ALICE_DEV), None)],
     ["default", "small", "large-memory", "gpu-training", "spark-preview"]),
    (["--deployment", "analytics-prod"],
     [lookup("analytics-prod", "deployment"),
      ("GET", "/api/v1/profiles?runtime_uuid=" + enc(RT_ANALYTICS_PROD), None)],
     ["default", "small", "large-memory", "gpu-training"]),
    (["--project", "Billing Pipeline", "--git-branch", "main"],
     [("GET", "/api/v1/profiles?project=Billing%20Pipeline&branch=main", None)],
     ["default", "small", "large-memory"]),
    (["--uuid", RT_ALICE_DEV, "--project", "Billing Pipeline", "--git-branch", "main"],
     [("GET", "/api/v1/profiles?runtime_uuid=" + enc(RT_ALICE_DEV), None)],
     ["default", "small", "large-memory", "gpu-training", "spark-preview"]),
    (["--uuid", RT_ANALYTICS_PROD, "--workspace", "alice-dev"],
     [("GET", "/api/v1/profiles?runtime_uuid=" + enc(RT_ANALYTICS_PROD), None)],
     ["default", "small", "large-memory", "gpu-training"]),
])
def test_profile_list_target_precedence(cli, fake, args, calls, names):
    out = cli("profile", "list", *args)
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == "PROFILE\n" + "".join(n + "\n" for n in names)
    assert api_calls(fake) == calls
    fake.clear_requests()
    js = cli("profile", "list", *args, "-o", "json")
    assert js.stdout == pretty(names)


def test_profile_list_without_a_target_fails_before_any_request(cli, fake):
    out = cli("profile", "list", "--git-branch", "main")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: provide --workspace, --deployment, or --project with --git-branch\n"
    assert fake.requests() == []


# -- flows


@pytest.mark.parametrize("target, calls", [
    (["--workspace", "alice-dev"], [lookup("alice-dev", "workspace")]),
    (["--deployment", "analytics-prod"], [lookup("analytics-prod", "deployment")]),
    (["--uuid", RT_ALICE_DEV], []),
])
def test_flow_list(cli, fake, target, calls):
    out = cli("flow", "list", *target)
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == "NAME\ningest_events\nbuild_sessions\nchurn_features\ntrain_churn_model\n"
    uuid = RT_ALICE_DEV if "alice-dev" in target or RT_ALICE_DEV in target else RT_ANALYTICS_PROD
    assert api_calls(fake) == calls + [("GET", "/api/v1/runtimes/%s/flows" % uuid, None)]


def test_flow_list_json(cli, fake):
    out = cli("-o", "json", "flow", "list", "--uuid", RT_BILLING_PROD)
    assert out.stdout == pretty([{"name": n} for n in ["load_invoices", "reconcile_payments",
                                                       "monthly_revenue_report"]]), out


def test_flow_run_checks_readiness_then_triggers(cli, fake):
    out = cli("flow", "run", "ingest_events", "--deployment", "analytics-prod")
    assert (out.status, out.stderr) == (0, ""), out
    assert re.fullmatch(r"Triggered flow 'ingest_events' \([0-9a-f-]{36}\)\n", out.stdout), out
    assert api_calls(fake) == [
        lookup("analytics-prod", "deployment"),
        ("GET", "/api/v1/runtimes/" + RT_ANALYTICS_PROD, None),
        ("POST", "/api/v1/runtimes/%s/flows/ingest_events:run" % RT_ANALYTICS_PROD, None),
    ]


@pytest.mark.parametrize("spec, body", [
    ('{"b": 1, "a": [2, {"d": null, "c": "x"}]}', '{"spec":{"a":[2,{"c":"x","d":null}],"b":1}}'),
    (' [1, "two"]\n', '{"spec":[1,"two"]}'),
    ("null", '{"spec":null}'),
])
def test_flow_run_spec_is_sent_as_parsed(cli, fake, spec, body):
    out = cli("flow", "run", "ingest_events", "--uuid", RT_ANALYTICS_PROD, "--spec", spec)
    assert out.status == 0, out
    assert api_calls(fake)[-1] == ("POST", "/api/v1/runtimes/%s/flows/ingest_events:run" % RT_ANALYTICS_PROD, body)


def test_flow_run_json_is_the_trigger(cli, fake):
    out = cli("flow", "run", "ingest_events", "--uuid", RT_ANALYTICS_PROD, "-o", "json")
    assert (out.status, out.stderr) == (0, ""), out
    trigger = json.loads(out.stdout)
    assert list(trigger) == ["event_uuid", "event_type"] and trigger["event_type"] == "flow_run_requested"
    assert out.stdout == pretty(trigger)


def test_flow_run_invalid_spec_fails_after_the_target_and_before_the_run(cli, fake):
    out = cli("flow", "run", "ingest_events", "--deployment", "analytics-prod", "--spec", '{"a": 1} stray')
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr.startswith("Error: invalid JSON spec: ") and out.stderr.count("\n") == 1, out
    assert api_calls(fake) == [lookup("analytics-prod", "deployment")]


def test_flow_run_on_a_paused_runtime(cli, fake):
    out = cli("flow", "run", "ingest_events", "--workspace", "bob-sandbox")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == ("Error: workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) "
                          "to resume before running\n")
    fake.clear_requests()
    resumed = cli("flow", "run", "ingest_events", "--workspace", "bob-sandbox", "--resume")
    assert resumed.status == 0, resumed
    assert [c[:2] for c in api_calls(fake)][-2:] == [
        ("POST", "/api/v1/runtimes/f030afd6-5388-48bc-9f5e-e9e5f0a57daa:resume"),
        ("POST", "/api/v1/runtimes/f030afd6-5388-48bc-9f5e-e9e5f0a57daa/flows/ingest_events:run")]


def test_flow_run_on_an_unhealthy_runtime(cli, fake):
    out = cli("flow", "run", "load_invoices", "--workspace", "billing-dev")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: workspace/deployment health is 'failed', expected 'running'\n"


def test_flow_list_runs_table(cli, fake):
    out = cli("flow", "list-runs", "--deployment", "billing-prod")
    assert (out.status, out.stderr) == (0, ""), out
    runs = sorted((r for r in fake.data()["flow_runs"] if r["runtime_uuid"] == RT_BILLING_PROD),
                  key=lambda r: r["created_at"], reverse=True)
    assert out.stdout == table(["NAME", "FLOW", "STATUS", "CREATED"],
                               [[r["name"], r["flow"], r["status"], r["created_at"]] for r in runs])
    assert api_calls(fake) == [lookup("billing-prod", "deployment"),
                               ("GET", "/api/v1/flow-runs?runtime_uuid=" + enc(RT_BILLING_PROD), None)]


def test_flow_list_runs_filters_in_order(cli, fake):
    out = cli("flow", "list-runs", "--limit", "5", "--offset", "0", "--until", "2025-06-03T00:00:00Z",
              "--since", "2025-06-01T00:00:00Z", "-f", "train_churn_model", "--status", "running",
              "--uuid", RT_ANALYTICS_PROD)
    assert (out.status, out.stderr) == (0, ""), out
    assert api_calls(fake) == [("GET", "/api/v1/flow-runs?runtime_uuid=%s&status=running&flow=%s&since=%s"
                                "&until=%s&offset=0&limit=5" % (enc(RT_ANALYTICS_PROD), enc("train_churn_model"),
                                                               enc("2025-06-01T00:00:00Z"),
                                                               enc("2025-06-03T00:00:00Z")), None)]
    assert out.stdout.splitlines()[1].startswith("train_churn_model-20250602-073000  train_churn_model  running")


def test_flow_list_runs_json_is_the_whole_list(cli, fake):
    out = cli("-o", "json", "flow", "list-runs", "--deployment", "analytics-prod", "--flow", "churn_features")
    assert (out.status, out.stderr) == (0, ""), out
    runs = sorted((r for r in fake.data()["flow_runs"]
                   if r["runtime_uuid"] == RT_ANALYTICS_PROD and r["flow"] == "churn_features"),
                  key=lambda r: r["created_at"], reverse=True)
    assert out.stdout == pretty({"items": [as_written(r) for r in runs], "truncated": False})


WARNING = "warning: results may be incomplete (server-side limit reached)\n"


def test_truncated_runs_warn_first(cli, fake):
    out = cli("flow", "list-runs", "--deployment", "billing-prod", "--limit", "2")
    assert (out.status, out.stderr) == (0, WARNING), out
    assert len(out.stdout.splitlines()) == 3
    fake.script(method="GET", path="/api/v1/flow-runs", times=2, json={"items": [], "truncated": True})
    empty = cli("flow", "list-runs", "--uuid", RT_BILLING_PROD)
    assert (empty.status, empty.stdout, empty.stderr) == (0, "", WARNING + "No results.\n"), empty
    js = cli("flow", "list-runs", "--uuid", RT_BILLING_PROD, "-o", "json")
    assert (js.status, js.stdout, js.stderr) == (0, pretty({"items": [], "truncated": True}), WARNING), js


@pytest.mark.parametrize("name, error_line", [
    ("reconcile_payments-20250601-013000", 'Error:    "payment provider export missing for 2025-05-31"\n'),
    ("churn_features-20250601-064500",
     'Error:    {"message":"column \'customer_id\' not found in orders","task":"join_orders","type":"TaskFailed"}\n'),
    ("ingest_events-20250601-060000", ""),
])
def test_flow_get_run_block(cli, fake, name, error_line):
    run = flow_run(fake, name)
    target = "billing-prod" if run["runtime_uuid"] == RT_BILLING_PROD else "analytics-prod"
    out = cli("flow", "get-run", name, "--deployment", target)
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == ("Name:     %s\nFlow:     %s\nStatus:   %s\nTarget:   %s\nBuild:    %s\nCreated:  %s\n"
                          % (name, run["flow"], run["status"], run["runtime_uuid"], run["build_uuid"],
                             run["created_at"]) + error_line)
    assert api_calls(fake) == [lookup(target, "deployment"),
                               ("GET", "/api/v1/flow-runs/%s?runtime_uuid=%s" % (name, enc(run["runtime_uuid"])),
                                None)]


def test_flow_get_run_json_sorts_the_error(cli, fake):
    name = "churn_features-20250601-064500"
    out = cli("flow", "get-run", name, "--uuid", RT_ANALYTICS_PROD, "-o", "json")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == pretty(as_written(flow_run(fake, name)))
    assert out.stdout.index('"message"') < out.stdout.index('"task"') < out.stdout.index('"type"')


def test_flow_get_run_name_is_one_encoded_path_segment(cli, fake):
    out = cli("flow", "get-run", "a b/c?d#e%", "--uuid", "U")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: API error (HTTP 404): Runtime not found\n"
    assert api_calls(fake) == [("GET", "/api/v1/flow-runs/a%20b%2Fc%3Fd%23e%25?runtime_uuid=U", None)]
