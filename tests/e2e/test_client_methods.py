"""`elvora_tools.core.Client`: the requests of every method and the Python
shapes of their results, the class itself, and calls from several threads."""

import glob
import os
import re
import subprocess
import sys
import threading
import time

import pytest

from client_support import (CHURN, INVOICE, RUNTIME_KEYS, as_flow_run, as_runtime, client, core, find,  # noqa: F401
                            ordered, settings)
from e2e_support import api_calls, enc, sorted_json
from server import RT_ALICE_DEV, RT_ANALYTICS_PROD, RT_BILLING_DEV, RT_BILLING_PROD, RT_BOB_SANDBOX


def lookup(title, kind):
    return ("GET", "/api/v1/runtimes?title=%s&kind=%s" % (enc(title), kind), None)


def runtime_path(uuid, suffix=""):
    return "/api/v1/runtimes/" + uuid + suffix


def conversation(thread):
    keys = ["id", "title", "updated_at", "messages", "context_window_stats"]
    return {k: sorted_json(thread[k]) for k in keys if k in thread}


WS = dict(title="my-ws", environment="Development", project="Customer Analytics", profile="default",
          git_branch="main")

# (method, keywords, requests after authentication, expected result from the
# fake instance's data after the call and the result itself)
METHODS = [
    ("list_workspaces", dict(title="", project="Customer Analytics"),
     [("GET", "/api/v1/runtimes?title=&kind=workspace&project=Customer%20Analytics", None)],
     lambda d, r: []),
    ("list_workspaces", dict(environment=None),
     [("GET", "/api/v1/runtimes?kind=workspace", None)],
     lambda d, r: [as_runtime(x) for x in d["runtimes"] if x["kind"] == "workspace"]),
    ("get_workspace", dict(title="ignored", uuid=RT_ANALYTICS_PROD),
     [("GET", runtime_path(RT_ANALYTICS_PROD), None)],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_ANALYTICS_PROD))),
    ("pause_workspace", dict(title="alice-dev"),
     [lookup("alice-dev", "workspace"), ("POST", runtime_path(RT_ALICE_DEV, ":pause"), None)],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_ALICE_DEV))),
    ("resume_workspace", dict(title="ignored", uuid=RT_BOB_SANDBOX),
     [("POST", runtime_path(RT_BOB_SANDBOX, ":resume"), None)],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_BOB_SANDBOX))),
    ("create_workspace", dict(WS, size="Medium", storage_size=4294967295, auto_snooze_timeout_minutes=0),
     [("POST", "/api/v1/workspaces",
       '{"auto_snooze_timeout_minutes":0,"environment":"Development","profile_name":"default",'
       '"project":"Customer Analytics","size":"Medium","storage_size":4294967295,"title":"my-ws",'
       '"working_git_branch":"main"}')],
     lambda d, r: as_runtime(find(d, "runtimes", title="my-ws"))),
    ("update_workspace", dict(title="alice-dev"),  # no field: still sent, as an empty object
     [lookup("alice-dev", "workspace"), ("PATCH", runtime_path(RT_ALICE_DEV), "{}")],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_ALICE_DEV))),
    ("update_workspace", dict(title="x", uuid=RT_BILLING_DEV, new_title="b", git_branch="fix/a",
                              git_branch_base="release", profile="small", size="", storage_size=0,
                              auto_snooze_timeout_minutes=15),
     [("PATCH", runtime_path(RT_BILLING_DEV),
       '{"auto_snooze_timeout_minutes":15,"base_git_branch":"release","profile_name":"small","size":"",'
       '"storage_size":0,"title":"b","working_git_branch":"fix/a"}')],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_BILLING_DEV))),
    ("delete_workspace", dict(title="billing-dev"),
     [lookup("billing-dev", "workspace"), ("DELETE", runtime_path(RT_BILLING_DEV), None)],
     lambda d, r: None),
    ("list_deployments", dict(),
     [("GET", "/api/v1/runtimes?kind=deployment", None)],
     lambda d, r: [as_runtime(x) for x in d["runtimes"] if x["kind"] == "deployment"]),
    ("get_deployment", dict(title="billing-prod"),
     [lookup("billing-prod", "deployment")],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_BILLING_PROD))),
    ("create_deployment", dict(WS, title="prod-2", git_branch_base="release", enable_automations=False),
     [("POST", "/api/v1/deployments",
       '{"base_git_branch":"release","enable_automations":false,"environment":"Development",'
       '"profile_name":"default","project":"Customer Analytics","title":"prod-2","working_git_branch":"main"}')],
     lambda d, r: as_runtime(find(d, "runtimes", title="prod-2"))),
    ("update_deployment", dict(title="x", uuid=RT_ANALYTICS_PROD, new_title="analytics-main", storage_size=0,
                               enable_automations=True),
     [("PATCH", runtime_path(RT_ANALYTICS_PROD),
       '{"enable_automations":true,"storage_size":0,"title":"analytics-main"}')],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_ANALYTICS_PROD))),
    ("pause_deployment_automations", dict(title="analytics-prod"),
     [lookup("analytics-prod", "deployment"),
      ("PATCH", runtime_path(RT_ANALYTICS_PROD), '{"enable_automations":false}')],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_ANALYTICS_PROD))),
    ("resume_deployment_automations", dict(title="billing-prod"),
     [lookup("billing-prod", "deployment"),
      ("PATCH", runtime_path(RT_BILLING_PROD), '{"enable_automations":true}')],
     lambda d, r: as_runtime(find(d, "runtimes", uuid=RT_BILLING_PROD))),
    ("delete_deployment", dict(title="ignored", uuid=RT_BILLING_PROD),
     [("DELETE", runtime_path(RT_BILLING_PROD), None)],
     lambda d, r: None),
    ("list_environments", dict(),
     [("GET", "/api/v1/environments", None)],
     lambda d, r: d["environments"]),
    ("get_environment", dict(title="Production"),
     [("GET", "/api/v1/environments?title=Production", None)],
     lambda d, r: find(d, "environments", title="Production")),
    ("list_projects", dict(),
     [("GET", "/api/v1/projects", None)],
     lambda d, r: d["projects"]),
    ("get_project", dict(title="Customer Analytics"),
     [("GET", "/api/v1/projects?title=Customer%20Analytics", None)],
     lambda d, r: find(d, "projects", title="Customer Analytics")),
    # A runtime with a project and a branch sends all three.
    ("list_profiles", dict(workspace="alice-dev", project="Customer Analytics", branch="feature/churn-model"),
     [lookup("alice-dev", "workspace"),
      ("GET", "/api/v1/profiles?runtime_uuid=%s&project=Customer%%20Analytics&branch=feature%%2Fchurn%%2Dmodel"
       % enc(RT_ALICE_DEV), None)],
     lambda d, r: ["default", "small", "large-memory", "gpu-training", "spark-preview"]),
    ("list_profiles", dict(project="Billing Pipeline", branch="main"),
     [("GET", "/api/v1/profiles?project=Billing%20Pipeline&branch=main", None)],
     lambda d, r: ["default", "small", "large-memory"]),
    ("list_flows", dict(deployment="billing-prod"),
     [lookup("billing-prod", "deployment"), ("GET", runtime_path(RT_BILLING_PROD, "/flows"), None)],
     lambda d, r: [{"name": n} for n in d["flows"][RT_BILLING_PROD]]),
    # Any spec goes out unchanged, members given as None included; keys sorted.
    ("run_flow", dict(flow="churn_features", workspace="alice-dev",
                      spec={"full_refresh": True, "anything": [1, 2.5, "x"], "b": None}),
     [lookup("alice-dev", "workspace"), ("GET", runtime_path(RT_ALICE_DEV), None),
      ("POST", runtime_path(RT_ALICE_DEV, "/flows/churn_features:run"),
       '{"spec":{"anything":[1,2.5,"x"],"b":null,"full_refresh":true}}')],
     lambda d, r: {"event_uuid": r["event_uuid"], "event_type": "flow_run_requested"}),
    ("run_flow", dict(flow="ingest_events", uuid=RT_BOB_SANDBOX, resume=True),  # paused: resumed first, no body
     [("GET", runtime_path(RT_BOB_SANDBOX), None), ("POST", runtime_path(RT_BOB_SANDBOX, ":resume"), None),
      ("POST", runtime_path(RT_BOB_SANDBOX, "/flows/ingest_events:run"), None)],
     lambda d, r: {"event_uuid": r["event_uuid"], "event_type": "flow_run_requested"}),
    ("list_flow_runs", dict(uuid=RT_BILLING_DEV, status="failed", offset=0, limit=18446744073709551615),
     [("GET", "/api/v1/flow-runs?runtime_uuid=%s&status=failed&offset=0&limit=18446744073709551615"
       % enc(RT_BILLING_DEV), None)],
     lambda d, r: {"items": [as_flow_run(x) for x in d["flow_runs"]
                             if x["runtime_uuid"] == RT_BILLING_DEV and x["status"] == "failed"],
                   "truncated": False}),
    ("get_flow_run", dict(name="churn_features-20250601-064500", deployment="analytics-prod"),
     [lookup("analytics-prod", "deployment"),
      ("GET", "/api/v1/flow-runs/churn_features-20250601-064500?runtime_uuid=" + enc(RT_ANALYTICS_PROD), None)],
     lambda d, r: as_flow_run(find(d, "flow_runs", name="churn_features-20250601-064500"))),
    ("list_conversations", dict(offset=1, limit=1),
     [("GET", "/api/v1/ivra/threads?offset=1&limit=1", None)],
     lambda d, r: {"threads": [{"id": INVOICE, "title": "Invoice rounding fix",
                                "updated_at": "2025-06-02T16:50:02Z"}], "total": 3}),
    ("get_conversation", dict(title="ignored", id=CHURN),
     [("GET", "/api/v1/ivra/threads/" + CHURN, None)],
     lambda d, r: conversation(find(d, "ivra_threads", id=CHURN))),
    ("get_conversation", dict(title="Invoice rounding fix"),  # not an identifier: looked up by title
     [("GET", "/api/v1/ivra/threads/Invoice%20rounding%20fix", None),
      ("GET", "/api/v1/ivra/threads?title=Invoice%20rounding%20fix", None),
      ("GET", "/api/v1/ivra/threads/" + INVOICE, None)],
     lambda d, r: conversation(find(d, "ivra_threads", id=INVOICE))),
    ("list_ivra_providers", dict(),
     [("GET", "/api/v1/ivra/providers", None)],
     lambda d, r: d["ivra_providers"]),
    ("ivra", dict(prompt="hi", workspace="alice-dev", model="hr small 2", provider="HERON",
                  conversation="Invoice rounding fix", thread_id="loses-to-the-conversation"),
     [lookup("alice-dev", "workspace"), ("GET", "/api/v1/ivra/providers", None),
      ("GET", "/api/v1/ivra/threads/Invoice%20rounding%20fix", None),
      ("GET", "/api/v1/ivra/threads?title=Invoice%20rounding%20fix", None),
      ("POST", "/api/v1/ivra/threads/%s/messages" % INVOICE,
       '{"model":"hr-small-2","prompt":"hi","runtime_uuid":"%s"}' % RT_ALICE_DEV),
      ("GET", "/api/v1/ivra/threads/%s/updates" % INVOICE, None)],
     lambda d, r: {"message": "You said: hi", "thread_id": INVOICE, "stream_status": "completed"}),
    ("ivra", dict(prompt="new", provider="nobody"),  # no runtime, and a provider alone is ignored
     [("POST", "/api/v1/ivra/threads", '{"prompt":"new"}'),
      ("GET", "/api/v1/ivra/threads/{thread}/updates", None)],
     None),
]


@pytest.mark.parametrize("method, keywords, requests, expected", METHODS,
                         ids=["%s-%d" % (m[0], i) for i, m in enumerate(METHODS)])
def test_method_requests_and_result(client, fake, method, keywords, requests, expected):
    result = getattr(client, method)(**keywords)
    calls = api_calls(fake)
    if expected is None:  # a new thread: its identifier comes from the server
        thread = result["thread_id"]
        requests = [(m, p.format(thread=thread), b) for m, p, b in requests]
        expected = lambda d, r: {"message": "You said: new", "thread_id": thread, "stream_status": "completed"}
    assert calls == requests
    assert ordered(result) == ordered(expected(fake.data(), result))


def test_every_runtime_dict_has_the_sixteen_keys_in_order(client, fake):
    fake.set_data(runtimes=[{"uuid": "u", "id": "i", "title": "bare", "kind": "workspace", "project_uuid": "p",
                             "environment_uuid": "e", "created_at": "c", "updated_at": "u2", "health": None}])
    [bare] = client.list_workspaces()
    assert ordered(bare) == ordered({
        "uuid": "u", "id": "i", "title": "bare", "kind": "workspace", "project_uuid": "p", "environment_uuid": "e",
        "build_uuid": None, "created_at": "c", "updated_at": "u2", "health": None, "paused": False, "profile": None,
        "git_branch_base": None, "git_branch": None, "enable_automations": None,
        "auto_snooze_timeout_minutes": None})
    assert list(bare) == RUNTIME_KEYS


def test_free_form_json_comes_back_sorted_by_key_bytes(client, fake):
    run = find(fake.data(), "flow_runs", name="churn_features-20250601-064500")
    fake.script(method="GET", path="/api/v1/flow-runs/" + run["name"],
                body='{"name":"%s","flow":"f","build_uuid":"b","runtime_uuid":"%s","status":"failed",'
                     '"created_at":"c","error":{"b":1,"a":[true,null,2.5,-9223372036854775808,'
                     '18446744073709551615,18446744073709551616,1.0],"\\u00e9":{"z":{},"Z":[]}}}'
                     % (run["name"], RT_ALICE_DEV),
                headers={"Content-Type": "application/json"})
    error = client.get_flow_run(name=run["name"], uuid=RT_ALICE_DEV)["error"]
    assert ordered(error) == ordered({"a": [True, None, 2.5, -9223372036854775808, 18446744073709551615,
                                            18446744073709551616.0, 1.0], "b": 1, "\u00e9": {"Z": [], "z": {}}})
    assert [type(v) for v in error["a"]] == [bool, type(None), float, int, int, float, float]


def test_conversation_without_messages_or_statistics_leaves_the_keys_out(client, fake):
    untitled = "d1e2f3a4-b5c6-4789-8abc-def012345678"
    assert ordered(client.get_conversation(id=untitled)) == ordered(
        {"id": untitled, "title": None, "updated_at": "2025-05-30T08:00:00Z", "messages": []})
    threads = fake.data()["ivra_threads"]
    del threads[2]["messages"]
    fake.set_data(ivra_threads=threads)
    assert list(client.get_conversation(id=untitled)) == ["id", "title", "updated_at"]


def test_empty_lists_are_lists(client, fake):
    fake.set_data(runtimes=[], environments=[], ivra_providers=[])
    assert client.list_deployments() == [] and client.list_environments() == []
    assert client.list_ivra_providers() == []


# -- the class


def test_class_properties(core, client, fake):
    assert core.Client.__module__ == "elvora_tools.core" and core.Client.__qualname__ == "Client"
    assert not core.Client.__doc__  # only the signature, no docstring
    assert core.Client.__text_signature__ == "(*, service_account_id=None, service_account_key=None, " \
                                             "instance_api_url=None)"
    with pytest.raises(TypeError):
        type("Sub", (core.Client,), {})
    with pytest.raises(AttributeError):
        client.extra = 1
    assert not hasattr(client, "__dict__")
    with pytest.raises(TypeError):
        core.Client.list_projects(object())  # a receiver that is not a Client


def test_repr_shows_url_and_identifier_never_the_key(core, fake):
    given = settings(fake)
    text = repr(core.Client(**given))
    assert text == "Client(instance_api_url='%s', service_account_id='%s')" % (
        given["instance_api_url"], given["service_account_id"])
    assert given["service_account_key"] not in text


def test_constructor_settings_fall_back_to_the_environment(core, fake, monkeypatch):
    given = settings(fake)
    monkeypatch.setenv("ELVORA_SERVICE_ACCOUNT_ID", given["service_account_id"])
    monkeypatch.setenv("ELVORA_SERVICE_ACCOUNT_KEY", given["service_account_key"])
    monkeypatch.setenv("ELVORA_INSTANCE_API_URL", "http://127.0.0.1:1")
    # An empty str is absent, None is absent; a non-empty value wins.
    client = core.Client(service_account_id="", service_account_key=None,
                         instance_api_url=given["instance_api_url"])
    assert repr(client) == "Client(instance_api_url='%s', service_account_id='%s')" % (
        given["instance_api_url"], given["service_account_id"])
    assert [e["title"] for e in client.list_environments()] == ["Production", "Development"]


def test_constructor_sends_nothing(core, fake):
    core.Client(**settings(fake))
    assert fake.requests() == []


# -- threads


def test_two_threads_share_one_client_while_python_keeps_running(client, fake):
    fake.script(method="GET", path="/api/v1/runtimes", delay=1.5, times=2, action="pass")
    client.list_projects()  # the token first, so that both calls below wait only on the delay
    results, errors = [], []

    def call():
        try:
            results.append(client.list_workspaces())
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=call) for _ in range(2)]
    started = time.monotonic()
    for t in threads:
        t.start()
    ticks = 0
    while any(t.is_alive() for t in threads):
        ticks += 1
        time.sleep(0.01)
    elapsed = time.monotonic() - started
    assert errors == []
    assert len(results) == 2 and results[0] == results[1] and len(results[0]) == 3
    assert ticks >= 50, "the interpreter lock was held during the calls"
    assert elapsed < 2.9, "the two calls ran one after the other (%.2f s)" % elapsed


def interpreters():
    """Every CPython 3.11 or later on this machine: on PATH and among pyenv's
    installed versions (its shims only forward to those)."""
    pyenv = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    directories = [d for d in os.environ.get("PATH", "").split(os.pathsep) if "shims" not in d.split(os.sep)]
    directories += glob.glob(os.path.join(pyenv, "versions", "*", "bin"))
    found = {}
    for directory in directories:
        for path in glob.glob(os.path.join(directory, "python3.[0-9]*")):
            match = re.fullmatch(r"python3\.(\d+)", os.path.basename(path))
            if match and int(match.group(1)) >= 11 and os.access(path, os.X_OK):
                found.setdefault(os.path.realpath(path), path)
    return sorted(found.values())


def test_one_abi3_file_imports_under_every_interpreter(core):
    assert core.__file__.endswith(".abi3.so")
    package_parent = os.path.dirname(os.path.dirname(core.__file__))
    code = ("import sys, inspect; sys.path.insert(0, %r); import elvora_tools.core as m; "
            "c = m.Client(service_account_id='sa', service_account_key='A' * 43, instance_api_url='http://h'); "
            "print(m.__file__, repr(c), inspect.signature(c.get_workspace))" % package_parent)
    for python in interpreters() + [sys.executable]:
        proc = subprocess.run([python, "-I", "-c", code], capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, (python, proc.stderr)
        expected = "%s Client(instance_api_url='http://h', service_account_id='sa') (*, title, uuid=None)\n"
        assert proc.stdout == expected % core.__file__, python
