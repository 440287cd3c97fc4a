"""`elvora-tools mcp --http` under a tight descriptor limit and bound off
loopback: floods of idle connections do not lock out a client, and the
Host/Origin checks fit the bind."""

import socket
import time

import requests

from test_mcp_http import INITIALIZE, JSON_AND_SSE, free_port, http_server  # noqa: F401


def test_idle_connections_beyond_the_descriptor_limit_do_not_lock_out_a_client(http_server, env):
    port = free_port()
    server = http_server(env, "127.0.0.1:%d" % port, nofile=256).wait_listening()
    idle = []
    try:
        for _ in range(300):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        time.sleep(1)
        reply = requests.post(server.url, json=INITIALIZE, headers=JSON_AND_SSE, timeout=15)
        assert reply.status_code == 200
        assert reply.headers["Mcp-Session-Id"]
        # The oldest idle connections were closed to make way.
        idle[0].settimeout(10)
        assert idle[0].recv(1) == b""
    finally:
        for s in idle:
            s.close()
        status = server.stop(timeout=20)
    accept_errors = [e for e in server.errors() if e.startswith("accepting a connection failed")]
    assert len(accept_errors) <= 3, accept_errors
    assert status == 0


def test_a_wildcard_bind_accepts_any_host_and_only_loopback_origins(http_server, env):
    port = free_port()
    # The default log filter: the open-door warning must get through it all the same.
    server = http_server(env, "0.0.0.0:%d" % port, log_level=None).wait_listening()
    url = "http://127.0.0.1:%d/mcp" % port
    host = "machine.example:%d" % port
    cases = [
        ({"Host": host}, 200),
        ({"Host": host, "Origin": "http://localhost:3000"}, 200),
        ({"Host": host, "Origin": "http://127.0.0.1:%d" % port}, 200),
        # A rebinding page names its own host in both headers.
        ({"Host": "evil.example:%d" % port, "Origin": "http://evil.example:%d" % port}, 403),
        ({"Host": host, "Origin": "http://machine.example:%d" % port}, 403),
        ({"Host": host, "Origin": "http://evil.example:%d" % port}, 403),
        ({"Host": host, "Origin": "http://machine.example:%d@evil.example" % port}, 403),
        ({"Host": "[::1"}, 403),
    ]
    try:
        for headers, status in cases:
            got = requests.post(url, json=INITIALIZE, headers={**JSON_AND_SSE, **headers}, timeout=30)
            assert (headers, got.status_code) == (headers, status)
    finally:
        assert server.stop(timeout=20) == 0
    warnings = [line for line in server.stderr_lines if "no authentication" in line]
    assert len(warnings) == 1, server.stderr_lines
    assert "[warning]" in warnings[0]
