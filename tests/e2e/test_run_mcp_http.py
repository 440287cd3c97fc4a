"""`elvora_tools.core.run_mcp_http`: the HTTP MCP server inside a Python
process. Serving changes the process's interrupt handling, so every call that
gets as far as serving runs in a child interpreter."""

import json
import re
import signal
import socket
import subprocess
import sys
import textwrap

import pytest

from e2e_support import clean_environ

LOG_LINE = re.compile(r"^\[[^\]]+\] \[elvora_tools_mcp\] \[(\w+)\] (.*)$")
NOT_CONFIGURED = "Elvora client is not configured: "

# The child: for each run of RUNS, serve on a free port while a helper thread
# opens a session with plain http.client, calls list_workspaces and then
# interrupts the process; report what the call answered and what
# run_mcp_http returned, one JSON line per run. The helper is Python code: it
# can only get its answer if the interpreter lock is free while serving.
CHILD = r'''
import asyncio, http.client, json, os, signal, socket, sys, threading, time
from elvora_tools.core import run_mcp_http

RUNS = json.loads(sys.argv[1])
SAVED = {k: v for k, v in os.environ.items() if k.startswith("ELVORA_")}
HEADERS = {"Accept": "application/json, text/event-stream", "Content-Type": "application/json"}

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def post(conn, message, session=None):
    headers = dict(HEADERS, **({"Mcp-Session-Id": session} if session else {}))
    conn.request("POST", "/mcp", json.dumps(message), headers)
    reply = conn.getresponse()
    body = reply.read().decode()
    data = [json.loads(l[6:]) for l in body.splitlines() if l.startswith("data: ")]
    return reply, data

def client(port, report):
    deadline = time.monotonic() + 30
    while True:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.connect()
            break
        except OSError:
            if time.monotonic() > deadline:
                report["call"] = "never listened"
                signal.raise_signal(signal.SIGINT)
                return
            time.sleep(0.02)
    try:
        reply, _ = post(conn, {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
            "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "0"}}})
        session = reply.getheader("Mcp-Session-Id")
        post(conn, {"jsonrpc": "2.0", "method": "notifications/initialized"}, session)
        _, [answer] = post(conn, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                  "params": {"name": "list_workspaces", "arguments": {}}}, session)
        report["call"] = answer
    except Exception as e:
        report["call"] = "client failed: %r" % e
    finally:
        conn.close()
        signal.raise_signal(signal.SIGINT)

for run in RUNS:
    os.environ.update(SAVED)
    if not run.get("env", True):
        for name in SAVED:
            del os.environ[name]
    port = free_port()
    report = {}
    helper = threading.Thread(target=client, args=(port, report))
    helper.start()
    bind = "127.0.0.1:%d" % port
    kwargs = run.get("kwargs", {})
    if run.get("background"):
        # As the docstring suggests: on a worker thread, the event loop free.
        report["returned"] = asyncio.run(asyncio.to_thread(run_mcp_http, bind, **kwargs))
    else:
        report["returned"] = run_mcp_http(bind, **kwargs)
    helper.join()
    report["bind"] = bind
    print(json.dumps(report), flush=True)

if "--interrupt-after" in sys.argv:
    # Nothing put the interpreter's handler back: this interrupt ends the process.
    signal.raise_signal(signal.SIGINT)
    print("survived", flush=True)
'''


def child(runs, env, *extra, timeout=90):
    proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(runs), *extra], env={**env, "SPDLOG_LEVEL": "info"},
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    reports = [json.loads(line) for line in proc.stdout.decode().splitlines() if line.startswith("{")]
    events = [m.groups() for m in map(LOG_LINE.match, proc.stderr.decode().splitlines()) if m]
    return proc, reports, events


def workspaces(fake):
    return [r for r in fake.data()["runtimes"] if r["kind"] == "workspace"]


def tool_result(report):
    call = report["call"]
    assert isinstance(call, dict), call
    assert "result" in call, call
    assert call["result"]["isError"] is False
    return json.loads(call["result"]["content"][0]["text"])


def test_serves_while_python_runs_returns_none_on_interrupt_and_serves_again(fake, env):
    # The plain call comes last: asyncio.run puts its own interrupt handling
    # back when it ends, which would hide what run_mcp_http leaves behind.
    proc, reports, events = child([{"background": True}, {}], env, "--interrupt-after")
    stderr = proc.stderr.decode()
    assert len(reports) == 2, stderr
    for report in reports:
        assert report["returned"] is None
        assert tool_result(report) == workspaces(fake)
    # The second run logs through the logger the first one installed.
    for report in reports:
        assert ("info", "Starting Elvora MCP server (HTTP) on " + report["bind"]) in events, stderr
        assert ("info", "Listening on " + report["bind"]) in events, stderr
    # The interrupt handling stays changed after the calls: no KeyboardInterrupt, the process ends.
    assert proc.returncode == -signal.SIGINT, stderr
    assert b"survived" not in proc.stdout and "KeyboardInterrupt" not in stderr


def settings(fake):
    return {k.lower()[len("ELVORA_"):]: v for k, v in fake.test_env().items()}


@pytest.mark.parametrize("case", ["empty id falls back", "settings by keyword", "none at all", "bad key"])
def test_settings_by_keyword_or_from_the_environment(fake, env, case):
    run = {
        "empty id falls back": {"kwargs": {"service_account_id": ""}},
        "settings by keyword": {"env": False, "kwargs": settings(fake)},
        "none at all": {"env": False, "kwargs": {"instance_api_url": None}},
        "bad key": {"kwargs": {"service_account_key": "c2hvcnQ"}},
    }[case]
    proc, [report], _ = child([run], env)
    assert proc.returncode == 0, proc.stderr.decode()
    assert report["returned"] is None
    if case in ("empty id falls back", "settings by keyword"):
        assert tool_result(report) == workspaces(fake)
        return
    error = report["call"]["error"]
    assert error["code"] == -32603
    assert error["message"].startswith(NOT_CONFIGURED)
    if case == "none at all":
        assert error["message"].startswith(NOT_CONFIGURED + "service_account_id is required")
    else:
        assert "32" in error["message"], error  # the key length error, not a missing setting


def in_use_port():
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    return taken


@pytest.mark.parametrize("bind, message", [
    ("no-such-host.invalid:8000", "could not resolve to any address"),
    ("127.0.0.1", "invalid socket address syntax"),
    ("in use", "Address already in use"),
])
def test_a_bind_that_fails_raises_runtime_error(bind, message):
    with in_use_port() as taken:
        if bind == "in use":
            bind = "127.0.0.1:%d" % taken.getsockname()[1]
        proc = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys
            from elvora_tools.core import run_mcp_http
            try:
                run_mcp_http(sys.argv[1])
            except RuntimeError as e:
                print(repr(e.args))
        """), bind], env={**clean_environ(), "SPDLOG_LEVEL": "info"}, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()
    assert proc.stdout.decode() == "%r\n" % ((message,),)
    assert "Listening on" not in proc.stderr.decode()


@pytest.fixture
def core():
    import elvora_tools.core
    return elvora_tools.core


def test_signature_and_docstring(core):
    f = core.run_mcp_http
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__text_signature__ == (
        "(bind_addr, *, service_account_id=None, service_account_key=None, instance_api_url=None)")
    assert f.__doc__ == (
        "Start the MCP HTTP server. Blocks until the server is shut down.\n\n"
        "Call from a background thread (e.g. `asyncio.to_thread(run_mcp_http, \"127.0.0.1:4201\")`)\n"
        "since it blocks the calling thread.")


# Every one of these fails while the arguments are read, before anything is served.
@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "bind_addr"),
    (("127.0.0.1:0", "id"), {}, "positional argument"),
    (("127.0.0.1:0",), {"bind": "x"}, "'bind'"),
    ((b"127.0.0.1:0",), {}, "argument 'bind_addr': "),
    ((), {"bind_addr": 8000}, "argument 'bind_addr': "),
    (("127.0.0.1:0",), {"service_account_id": 7}, "argument 'service_account_id': "),
    (("127.0.0.1:0",), {"service_account_key": b"k"}, "argument 'service_account_key': "),
    (("127.0.0.1:0",), {"instance_api_url": ["u"]}, "argument 'instance_api_url': "),
])
def test_argument_errors(core, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        core.run_mcp_http(*args, **kwargs)
    assert message in str(caught.value)


def test_lone_surrogate_raises_the_encoding_error(core):
    with pytest.raises(UnicodeEncodeError):
        core.run_mcp_http("127.0.0.1:0", service_account_id="\udc80")
