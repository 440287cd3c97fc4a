"""Calls the instance holds: they never delay another call, over either
transport, and a client that closes standard input ends its session at once
whatever is still running."""

import os
import subprocess
import threading
import time

import requests

from mcp_wire import McpProcess
from test_mcp_http import JSON_AND_SSE, call, http_server, open_session, sse_messages  # noqa: F401

HELD = 100
HOLD_SECONDS = 30
# Far above a normal answer on loopback (milliseconds), far below the hold.
PROMPT = 8


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting"
        time.sleep(0.05)


def held_requests(fake):
    return sum(1 for r in fake.requests() if r["method"] == "GET" and r["path"].partition("?")[0] == "/api/v1/runtimes")


def assert_input_end_ends_it_at_once(server):
    """Closing standard input ends the run promptly, successfully and without
    any late reply of the calls still running."""
    started = time.monotonic()
    status, rest, stderr = server.finish(timeout=PROMPT)
    assert time.monotonic() - started < PROMPT
    assert (status, rest) == (0, b""), stderr


def list_workspaces(id):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": "list_workspaces"}}


def list_projects(id):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": "list_projects"}}


def test_stdio_held_calls_never_delay_another_and_closing_input_ends_the_session(program, env, fake):
    fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=HOLD_SECONDS, times=HELD)
    server = McpProcess(program, env)
    try:
        server.handshake()
        for i in range(HELD):
            server.send(list_workspaces(i + 1))
        wait_for(lambda: held_requests(fake) >= HELD)
        started = time.monotonic()
        server.send(list_projects("more"))
        reply = server.reply(timeout=PROMPT)
        assert reply["id"] == "more" and "result" in reply, reply
        assert time.monotonic() - started < PROMPT
        assert_input_end_ends_it_at_once(server)
    finally:
        server.kill()


def test_stdio_closing_input_during_an_ivra_stream_ends_the_session(program, env, fake):
    fake.stream(steps=[{"event": "response.output_text.delta", "data": {"delta": "so far"}}, {"hold": True}])
    server = McpProcess(program, env)
    try:
        server.handshake()
        server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                     "params": {"name": "ivra", "arguments": {"prompt": "hi"}}})
        wait_for(lambda: any(r["method"] == "GET" and r["path"].startswith("/api/v1/ivra/threads/")
                             for r in fake.requests()))
        assert_input_end_ends_it_at_once(server)
    finally:
        server.kill()


def test_stdio_with_input_closed_fails_the_handshake_at_once(program, env):
    proc = subprocess.Popen([program, "mcp"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, preexec_fn=lambda: os.close(0))
    try:
        stdout, stderr = proc.communicate(timeout=PROMPT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1
    assert stdout == b""
    assert b"serving error: input ended before the initialize request" in stderr


def test_http_held_calls_of_one_session_never_delay_another_session(http_server, env, fake):
    fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=HOLD_SECONDS, times=HELD)
    server = http_server(env).wait_listening()
    _, held_session = open_session(server)
    errors = []

    def hold(i):
        # Each on its own connection.
        try:
            call(server, held_session, list_workspaces(i))
        except requests.RequestException as error:
            errors.append(error)

    holders = [threading.Thread(target=hold, args=(i,), daemon=True) for i in range(HELD)]
    for holder in holders:
        holder.start()
    wait_for(lambda: held_requests(fake) >= HELD)

    _, other = open_session(server)
    started = time.monotonic()
    reply = call(server, other, list_projects(1))
    elapsed = time.monotonic() - started
    assert reply.status_code == 200
    assert "result" in sse_messages(reply.text)[0]
    assert elapsed < PROMPT
    assert errors == []
