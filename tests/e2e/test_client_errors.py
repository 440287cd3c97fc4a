"""`elvora_tools.core.Client`: every failure is a built-in exception whose
only argument is the client's message, its type chosen by the error and,
for API errors, by the HTTP status alone."""

import subprocess
import sys
import textwrap

import pytest

from client_support import client, core, settings  # noqa: F401
from e2e_support import api_calls, clean_environ, missing_config
from server import RT_BILLING_DEV, RT_BOB_SANDBOX


# The runtime resolution's own message, passed on unchanged.
NO_TARGET = "missing `target` in workspace, deployment, or uuid"


def raised(call):
    with pytest.raises(Exception) as caught:
        call()
    return caught.value


@pytest.mark.parametrize("status, error", [
    (401, PermissionError),
    (403, PermissionError),
    (404, LookupError),
    (400, RuntimeError),
    (409, RuntimeError),
    (422, RuntimeError),
    (500, RuntimeError),
    (503, RuntimeError),
])
def test_api_error_type_follows_the_status(client, fake, status, error):
    fake.script(method="GET", path="/api/v1/projects", status=status, json={"detail": "server says no"})
    exc = raised(client.list_projects)
    assert type(exc) is error
    assert exc.args == ("API error (HTTP %d): server says no" % status,)


def twin_runtimes(fake):
    runtimes = fake.data()["runtimes"]
    for r in runtimes[:2]:
        r["title"] = "twin"
    fake.set_data(runtimes=runtimes)
    return runtimes


@pytest.mark.parametrize("prepare, call, error, message", [
    (None, lambda c: c.get_workspace(title="nowhere"), LookupError, "no workspace found with title 'nowhere'"),
    (None, lambda c: c.get_environment(title="nowhere"), LookupError, "no environment found with title 'nowhere'"),
    (twin_runtimes, lambda c: c.delete_workspace(title="twin"), ValueError,
     "multiple workspaces found with title 'twin', use --uuid to specify one: "
     "7967b039-7108-40bb-b3f9-96679e4baafa (twin), f030afd6-5388-48bc-9f5e-e9e5f0a57daa (twin)"),
    # An unknown model is not a lookup failure.
    (None, lambda c: c.ivra(prompt="hi", model="nope"), RuntimeError,
     "no ivra model found matching 'nope', available: HR Large 2, "),
    (None, lambda c: c.list_profiles(), RuntimeError,
     "missing `workspace, deployment, uuid, or project` in list_profiles"),
    (None, lambda c: c.list_profiles(project="P"), RuntimeError,
     "missing `branch (required with project)` in list_profiles"),
    # The lookup is reported before the missing branch.
    (None, lambda c: c.list_profiles(workspace="nowhere", project="P"), LookupError,
     "no workspace found with title 'nowhere'"),
    (None, lambda c: c.get_conversation(), RuntimeError, "missing `title or id` in get_conversation"),
    (None, lambda c: c.list_flows(), RuntimeError, NO_TARGET),
    (None, lambda c: c.list_flow_runs(), RuntimeError, NO_TARGET),
    (None, lambda c: c.run_flow(flow="f"), RuntimeError, NO_TARGET),
    (None, lambda c: c.run_flow(flow="f", uuid=RT_BOB_SANDBOX), RuntimeError,
     "workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) to resume before running"),
    (None, lambda c: c.run_flow(flow="f", uuid=RT_BILLING_DEV), RuntimeError,
     "workspace/deployment health is 'failed', expected 'running'"),
    (lambda f: f.script(method="GET", path="/api/v1/projects", body="not json"), lambda c: c.list_projects(),
     RuntimeError, "failed to parse JSON for GET /api/v1/projects response: "),
    (lambda f: f.script(method="GET", path="/api/v1/projects", action="drop_mid_body", json=[{"x": "y" * 100}]),
     lambda c: c.list_projects(), ConnectionError, "failed to read response body for GET /api/v1/projects: "),
    (lambda f: f.stream(steps=[{"event": "response.output_text.delta", "data": {"delta": "part"}},
                               {"event": "response.error", "data": {"error": "model overloaded"}}]),
     lambda c: c.ivra(prompt="hi"), RuntimeError, "Ivra stream ended unexpectedly: model overloaded"),
])
def test_client_errors(client, fake, prepare, call, error, message):
    if prepare is not None:
        prepare(fake)
    exc = raised(lambda: call(client))
    assert type(exc) is error
    assert len(exc.args) == 1 and exc.args[0].startswith(message), exc.args


def test_missing_targets_send_nothing(client, fake):
    for call in (client.list_profiles, client.get_conversation, client.list_flows, client.list_flow_runs):
        with pytest.raises(RuntimeError):
            call()
    assert api_calls(fake) == []


def test_network_failure_is_a_connection_error(core, fake):
    unreachable = core.Client(**{**settings(fake), "instance_api_url": "http://127.0.0.1:1"})
    exc = raised(unreachable.list_projects)
    assert type(exc) is ConnectionError and isinstance(exc, OSError)
    assert len(exc.args) == 1 and "127.0.0.1:1" in exc.args[0], exc.args


@pytest.mark.parametrize("body_b64", ["W3sidXVpZCI6InUiLCJpZCI6Iv8iLCJ0aXRsZSI6IngifV0=", "/w=="])
@pytest.mark.parametrize("status", [200, 500])
def test_server_text_that_is_not_utf8_raises_instead_of_crashing(client, fake, body_b64, status):
    fake.script(method="GET", path="/api/v1/environments", status=status, body_b64=body_b64,
                headers={"Content-Type": "application/json"})
    with pytest.raises((ConnectionError, RuntimeError)):
        client.list_environments()
    assert client.list_environments()[0]["title"] == "Production"  # the interpreter and the client carry on


def test_deep_server_json_is_bounded_by_the_recursion_limit(fake):
    """Nesting past the interpreter's recursion limit raises RecursionError
    (the conversion counts like Python calls), never overflows the stack."""
    depth = 100
    code = textwrap.dedent("""
        import sys
        from elvora_tools.core import Client
        fake_env = %r
        client = Client(service_account_id=fake_env["ELVORA_SERVICE_ACCOUNT_ID"],
                        service_account_key=fake_env["ELVORA_SERVICE_ACCOUNT_KEY"],
                        instance_api_url=fake_env["ELVORA_INSTANCE_API_URL"])
        sys.setrecursionlimit(%d)
        try:
            error = client.get_flow_run(name="deep", uuid="u")["error"]
            depth = 0
            while isinstance(error, list):
                error, depth = error[0], depth + 1
            print("converted", depth)
        except RecursionError as e:
            print("RecursionError", e)
    """) % (fake.test_env(), depth // 2)
    fake.script(method="GET", path="/api/v1/flow-runs/deep",
                body='{"name":"deep","flow":"f","build_uuid":"b","runtime_uuid":"u","status":"failed","created_at":'
                     '"c","error":%s}' % ("[" * depth + "]" * depth), headers={"Content-Type": "application/json"})
    proc = subprocess.run([sys.executable, "-c", code], env=clean_environ(), capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    if sys.version_info < (3, 12):  # later interpreters count C recursion apart, with a higher limit
        assert proc.stdout.startswith("RecursionError maximum recursion depth exceeded while converting"), proc.stdout
    else:
        assert proc.stdout in ("converted %d\n" % (depth - 1),) or proc.stdout.startswith("RecursionError")


# -- construction


def test_missing_setting_raises_value_error_with_the_hint(core, monkeypatch):
    for name in ("ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"):
        monkeypatch.delenv(name, raising=False)
    exc = raised(core.Client)
    assert type(exc) is ValueError and exc.args == (missing_config("service_account_id"),)
    exc = raised(lambda: core.Client(service_account_id="sa", service_account_key="k"))
    assert type(exc) is ValueError and exc.args == (missing_config("instance_api_url"),)


@pytest.mark.parametrize("key, message", [
    ("not base64 !", "failed to decode service account key from base64"),
    ("AAAA", "service account key must be 32 bytes (Ed25519 seed), got 3"),
])
def test_bad_key_raises_value_error(core, key, message):
    exc = raised(lambda: core.Client(service_account_id="sa", service_account_key=key,
                                     instance_api_url="http://127.0.0.1:1"))
    assert type(exc) is ValueError and exc.args == (message,)
