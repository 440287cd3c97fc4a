"""`elvora-tools mcp --http` under a tight descriptor limit and bound off
loopback: floods of idle connections do not lock out a client, and the
Host/Origin checks fit the bind."""

import re
import resource
import signal
import socket
import subprocess
import threading
import time

import requests

from test_mcp_http import INITIALIZE, JSON_AND_SSE, LOG_LINE, free_port


class Server:
    """The server with an optional descriptor limit, its log collected by a thread."""

    def __init__(self, program, env, bind, nofile=None):
        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

        self.url = "http://%s/mcp" % bind
        self.proc = subprocess.Popen([program, "mcp", "--http", "--bind", bind], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit,
                                     env={**env, "SPDLOG_LEVEL": "info"})
        self.lines = []
        self.listening = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        assert self.listening.wait(30) and self.proc.poll() is None, "\n".join(self.lines)

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            if "Listening on" in line:
                self.listening.set()
        self.listening.set()

    def errors(self):
        return [m.group(2) for m in map(LOG_LINE.match, list(self.lines)) if m and m.group(1) == "error"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                status = self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                status = self.proc.wait()
        else:
            status = self.proc.returncode
        self.reader.join(10)
        self.proc.stderr.close()
        return status


def test_idle_connections_beyond_the_descriptor_limit_do_not_lock_out_a_client(program, env):
    port = free_port()
    server = Server(program, env, "127.0.0.1:%d" % port, nofile=256)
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
        status = server.stop()
    accept_errors = [e for e in server.errors() if e.startswith("accepting a connection failed")]
    assert len(accept_errors) <= 3, accept_errors
    assert status == 0


def test_a_wildcard_bind_accepts_any_host_and_only_same_or_loopback_origins(program, env):
    port = free_port()
    server = Server(program, env, "0.0.0.0:%d" % port)
    url = "http://127.0.0.1:%d/mcp" % port
    host = "machine.example:%d" % port
    cases = [
        ({"Host": host}, 200),
        ({"Host": host, "Origin": "http://machine.example:%d" % port}, 200),
        ({"Host": host, "Origin": "http://localhost:3000"}, 200),
        ({"Host": host, "Origin": "http://evil.example:%d" % port}, 403),
        ({"Host": host, "Origin": "http://machine.example:%d@evil.example" % port}, 403),
        ({"Host": "[::1"}, 403),
    ]
    try:
        for headers, status in cases:
            got = requests.post(url, json=INITIALIZE, headers={**JSON_AND_SSE, **headers}, timeout=30)
            assert (headers, got.status_code) == (headers, status)
    finally:
        assert server.stop() == 0
