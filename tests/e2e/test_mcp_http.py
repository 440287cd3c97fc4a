"""`elvora-tools mcp --http`: streamable HTTP with sessions, the HTTP status
of every refusal, the official SDK client, per-session clients and their log
rules, binding and interrupts."""

import asyncio
import json
import re
import resource
import signal
import socket
import subprocess
import threading
import time

import pytest
import requests
from mcp import Client

from e2e_support import clean_environ

LOG_LINE = re.compile(r"^\[[^\]]+\] \[elvora_tools_mcp\] \[(\w+)\] (.*)$")
JSON_AND_SSE = {"Accept": "application/json, text/event-stream", "Content-Type": "application/json"}
INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "http-test", "version": "0"}}}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HttpServer:
    """The server on `bind`, its log collected by a thread; `nofile`, when
    given, is its descriptor limit; `log_level` None leaves the log filter at
    its default (errors only, so no "Listening on" line to wait for)."""

    def __init__(self, program, env, bind, nofile=None, log_level="info"):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

        self.bind = bind
        self.url = "http://%s/mcp" % bind
        self.log_level = log_level
        env = {k: v for k, v in env.items() if k != "SPDLOG_LEVEL"}
        if log_level is not None:
            env["SPDLOG_LEVEL"] = log_level
        self.proc = subprocess.Popen([program, "mcp", "--http", "--bind", bind], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=limit if nofile else None,
                                     env=env)
        self.stderr_lines = []
        self._listening = threading.Event()
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.stderr_lines.append(line)
            if "Listening on" in line:
                self._listening.set()
        self._listening.set()

    def wait_listening(self):
        if self.log_level is None:
            port = int(self.bind.rsplit(":", 1)[1])
            deadline = time.monotonic() + 30
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                    break
                except OSError:
                    assert self.proc.poll() is None and time.monotonic() < deadline, "\n".join(self.stderr_lines)
                    time.sleep(0.05)
        assert self.log_level is None or self._listening.wait(30), "the server did not start"
        assert self.proc.poll() is None, "\n".join(self.stderr_lines)
        return self

    def events(self):
        return [m.groups() for m in map(LOG_LINE.match, list(self.stderr_lines)) if m]

    def errors(self):
        return [message for level, message in self.events() if level == "error"]

    def stop(self, timeout=15):
        self.proc.send_signal(signal.SIGINT)
        status = self.proc.wait(timeout=timeout)
        self._reader.join(10)
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def http_server(program):
    started = []

    def start(env, bind=None, nofile=None, log_level="info"):
        server = HttpServer(program, env, bind or "127.0.0.1:%d" % free_port(), nofile, log_level)
        started.append(server)
        return server

    yield start
    for server in started:
        server.kill()


def sse_messages(text):
    return [json.loads(line[len("data: "):]) for line in text.splitlines() if line.startswith("data: ")]


def open_session(server):
    reply = requests.post(server.url, json=INITIALIZE, headers=JSON_AND_SSE, timeout=30)
    session = reply.headers["Mcp-Session-Id"]
    initialized = requests.post(server.url, json={"jsonrpc": "2.0", "method": "notifications/initialized"},
                                headers={**JSON_AND_SSE, "Mcp-Session-Id": session}, timeout=30)
    assert initialized.status_code == 202
    return reply, session


def call(server, session, message, **headers):
    return requests.post(server.url, json=message, timeout=60,
                         headers={**JSON_AND_SSE, "Mcp-Session-Id": session, **headers})


def test_a_session_from_initialize_to_delete(http_server, env, fake):
    server = http_server(env).wait_listening()
    reply, session = open_session(server)
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "text/event-stream"
    assert re.fullmatch(r"[0-9a-f]{32}", session)
    assert reply.text.startswith("retry: 3000\n\n")
    [init] = sse_messages(reply.text)
    assert init["result"]["protocolVersion"] == "2025-06-18"
    assert init["result"]["serverInfo"] == {"name": "elvora-tools", "version": "1.5.0"}

    listed = call(server, session, {"jsonrpc": "2.0", "id": 1, "method": "tools/list"},
                  **{"MCP-Protocol-Version": "2025-06-18"})
    assert "list_workspaces" in [t["name"] for t in sse_messages(listed.text)[0]["result"]["tools"]]
    called = call(server, session, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                                    "params": {"name": "list_workspaces", "arguments": {}}})
    [result] = sse_messages(called.text)
    assert result["result"]["isError"] is False
    assert json.loads(result["result"]["content"][0]["text"]) == [
        r for r in fake.data()["runtimes"] if r["kind"] == "workspace"]

    # A path below /mcp is the same service.
    assert requests.post(server.url + "/x", json={"jsonrpc": "2.0", "id": 3, "method": "ping"}, timeout=30,
                         headers={**JSON_AND_SSE, "Mcp-Session-Id": session}).status_code == 200
    assert requests.delete(server.url, headers={"Mcp-Session-Id": session}, timeout=30).status_code == 200
    assert call(server, session, {"jsonrpc": "2.0", "id": 4, "method": "ping"}).status_code == 404
    assert server.stop() == 0
    assert all(session not in line for line in server.stderr_lines)


def test_refusals_carry_their_http_status(http_server, env):
    server = http_server(env).wait_listening()
    _, session = open_session(server)
    ping = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"})
    with_session = {**JSON_AND_SSE, "Mcp-Session-Id": session}
    cases = [
        ("missing session", "POST", server.url, JSON_AND_SSE, ping, 400),
        ("unknown session", "POST", server.url, {**JSON_AND_SSE, "Mcp-Session-Id": "0" * 32}, ping, 404),
        ("accept json only", "POST", server.url, {**with_session, "Accept": "application/json"}, ping, 406),
        ("content type", "POST", server.url, {**with_session, "Content-Type": "text/plain"}, ping, 415),
        ("protocol version", "POST", server.url, {**with_session, "MCP-Protocol-Version": "1999-01-01"}, ping, 400),
        ("other path", "POST", "http://%s/other" % server.bind, with_session, ping, 404),
        ("prefix only", "POST", server.url + "x", with_session, ping, 404),
        ("foreign host", "POST", server.url, {**with_session, "Host": "evil.example:80"}, ping, 403),
        ("foreign origin", "POST", server.url, {**with_session, "Origin": "http://evil.example"}, ping, 403),
        ("body over 4 MiB", "POST", server.url, with_session, "x" * (4 * 1024 * 1024 + 1), 413),
        ("method", "PUT", server.url, with_session, ping, 405),
        ("get without sse", "GET", server.url, {"Mcp-Session-Id": session, "Accept": "application/json"}, None, 406),
        ("delete unknown", "DELETE", server.url, {"Mcp-Session-Id": "f" * 32}, None, 404),
    ]
    for name, method, url, headers, body, status in cases:
        got = requests.request(method, url, headers=headers, data=body, timeout=30)
        assert (name, got.status_code) == (name, status), got.text
    # A local origin and a version left out are fine.
    ok = call(server, session, {"jsonrpc": "2.0", "id": 9, "method": "ping"}, Origin="http://localhost:3000")
    assert sse_messages(ok.text) == [{"jsonrpc": "2.0", "id": 9, "result": {}}]
    assert server.stop() == 0


def test_a_body_the_server_cannot_frame_for_sure_never_runs_as_a_request(http_server, env, fake):
    server = http_server(env).wait_listening()
    _, session = open_session(server)
    listed = json.dumps({"jsonrpc": "2.0", "id": 5, "method": "tools/call",
                         "params": {"name": "list_workspaces", "arguments": {}}})
    fields = ("Host: %s\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
              "Mcp-Session-Id: %s\r\n" % (server.bind, session))
    hidden = "POST /mcp HTTP/1.1\r\n%sContent-Length: %d\r\n\r\n%s" % (fields, len(listed), listed)
    cases = [
        ("Transfer-Encoding: gzip\r\n", hidden, b"HTTP/1.1 400 "),
        ("Transfer-Encoding: chunked, identity\r\n", hidden, b"HTTP/1.1 400 "),
        ("Transfer-Encoding: identity, gzip\r\n", hidden, b"HTTP/1.1 400 "),
        ("Transfer-Encoding: foo\r\nContent-Length: %d\r\n" % len(hidden), hidden, b"HTTP/1.1 400 "),
        ("Transfer-Encoding: chunked\r\n", "%x\n%s\n0\n\n" % (len(listed), listed), b"HTTP/1.1 400 "),
    ]
    host, port = server.bind.rsplit(":", 1)
    try:
        for framing, body, status_line in cases:
            with socket.create_connection((host, int(port)), timeout=10) as s:
                s.sendall(("POST /mcp HTTP/1.1\r\n%s%s\r\n%s" % (fields, framing, body)).encode())
                received = b""
                while chunk := s.recv(65536):
                    received += chunk
            assert (framing, received[:len(status_line)]) == (framing, status_line), received
            assert received.count(b"HTTP/1.1 ") == 1, received
        # A NUL byte ends nothing: what follows the valid message makes it unreadable.
        got = requests.post(server.url, data=listed.encode() + b"\0" + listed.encode(), timeout=30,
                            headers={**JSON_AND_SSE, "Mcp-Session-Id": session})
        assert got.status_code == 400
        assert got.json()["error"]["code"] == -32700
    finally:
        assert server.stop() == 0
    assert [r["path"] for r in fake.requests() if "workspaces" in r["path"]] == []


async def sdk_call(url):
    async with Client(url) as client:
        result = await client.call_tool("list_workspaces", {})
        return client.server_info, result


def test_the_official_sdk_client_over_http(http_server, env, fake):
    server = http_server(env).wait_listening()
    info, result = asyncio.run(sdk_call(server.url))
    assert (info.name, info.version) == ("elvora-tools", "1.5.0")
    assert result.is_error is False and result.content[0].type == "text"
    assert server.stop() == 0


def test_without_configuration_each_session_reports_it_and_it_is_logged_once(http_server):
    server = http_server(clean_environ()).wait_listening()
    for _ in range(2):
        _, session = open_session(server)
        reply = call(server, session, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                       "params": {"name": "list_workspaces"}})
        error = sse_messages(reply.text)[0]["error"]
        assert error["code"] == -32603
        assert error["message"].startswith("Elvora client is not configured: service_account_id is required")
    assert server.stop() == 0
    errors = server.errors()
    assert len(errors) == 1 and errors[0].startswith("Elvora config resolution failed: ")


def test_a_bad_key_is_logged_when_the_first_session_starts_and_once(http_server, env):
    server = http_server({**env, "ELVORA_SERVICE_ACCOUNT_KEY": "c2hvcnQ"}).wait_listening()
    assert not server.errors()
    for _ in range(2):
        open_session(server)
    assert server.stop() == 0
    errors = server.errors()
    assert len(errors) == 1 and errors[0].startswith("Elvora client initialization failed: ")


def test_interrupt_ends_open_streams_and_calls_in_flight_promptly(http_server, env, fake):
    fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=30)
    server = http_server(env).wait_listening()
    _, session = open_session(server)
    standing = requests.get(server.url, headers={"Accept": "text/event-stream", "Mcp-Session-Id": session},
                            stream=True, timeout=60)
    assert standing.status_code == 200
    slow = threading.Thread(target=call, args=(server, session, {
        "jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_workspaces"}}))
    slow.start()
    time.sleep(0.5)
    began = time.monotonic()
    assert server.stop() == 0
    assert time.monotonic() - began < 10
    slow.join(30)
    standing.close()


def test_an_interrupt_as_soon_as_listening_is_logged_shuts_down_cleanly(http_server, env):
    # The interrupt is watched before the line is written; a few starts give
    # the old gap (default action until the watch was set up) a chance to show.
    for _ in range(5):
        server = http_server(env).wait_listening()
        assert server.stop() == 0, "\n".join(server.stderr_lines)


def test_listening_repeats_the_bind_text(http_server, env):
    bind = "localhost:%d" % free_port()
    server = http_server(env, bind).wait_listening()
    assert ("info", "Listening on " + bind) in server.events()
    assert ("info", "Starting Elvora MCP server (HTTP) on " + bind) in server.events()
    assert server.stop() == 0


@pytest.mark.parametrize("bind, message", [
    ("no-such-host.invalid:8000", "could not resolve to any address"),
    ("in-use", "Address already in use"),
])
def test_bind_failures(program, env, bind, message):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        if bind == "in-use":
            bind = "127.0.0.1:%d" % taken.getsockname()[1]
        proc = subprocess.run([program, "mcp", "--http", "--bind", bind], stdin=subprocess.DEVNULL,
                              capture_output=True, env={**env, "SPDLOG_LEVEL": "info"}, timeout=60)
    stderr = proc.stderr.decode()
    assert proc.returncode == 1, stderr
    assert stderr.endswith("Error: %s\n" % message)
    assert "Listening on" not in stderr
