#!/usr/bin/env python3
"""The MCP server over streamable HTTP under load, beside the official Python
SDK's server, against the fake instance, all in one run.

  1. The fake instance's own ceiling: 64 keep-alive connections straight to
     it (listen backlog large enough that it drops no connection), each
     sending what one of our sessions makes the fake receive: the
     connection, the auth config, one signed-JWT token exchange, then 100
     `GET /api/v1/runtimes?kind=workspace` with the headers our client sends,
     all within the timed load. The same load without the exchanges is shown
     too, for reference only: a burst of 64 token exchanges at the start can
     leave the fake (a thread-per-connection Python server) slower for the
     rest of the load, whoever sends them, so only the ceiling that includes
     them is the fake's ceiling for the tool load's requests. The fake's
     request log is cleared before each load, and the requests it got from
     the ceiling's driver and from our server are checked to be alike
     (method, path, header names and values, tokens and port aside).
     The fake stands for a remote instance, so it runs on a core of its own
     (`--fake-cpus`) and everything else on the others: neither our server
     nor the drivers take its CPU. One core is also where a server bound by
     one interpreter lock runs best: spread over all cores, its threads hop
     between them and its throughput halves and swings by a fifth from one
     load to the next. Its ceiling is measured before each of our rounds; the
     best of each is compared, and the medians are shown.
  2. Tool load: 64 concurrent sessions x 100 `list_workspaces` calls, for
     `run_mcp_http` (several rounds, fresh sessions each) and for the SDK
     server (the same tool calling the fake with a pure-Python async HTTP
     client and a bearer token that this benchmark obtains once through the
     real signed-JWT exchange). Every call must succeed; each of our sessions
     must cost exactly one token exchange; our memory must stay flat.
  3. Protocol-only load: 64 sessions sending `ping`, and `list_workspaces`
     to a server without configuration (it fails at once with the "not
     configured" error, no instance involved), for a few seconds each, on
     every core.

Checks: tool-load throughput at least 90% of the fake's ceiling (the one with
the exchanges); protocol-only throughput at least 10 times the SDK server's; no
failed call; one token exchange per session; the fake receiving alike requests
from both; resident memory growing by less than 10% from the first round to
the last.

Requests are driven by several driver processes (raw HTTP/1.1 over asyncio
protocols, keep-alive, one request in flight per session), so the driver is
not what is measured; each driver's CPU use is shown.

    python3 bench/mcp_http.py [--drivers 4] [--calls 100] [--rounds 3] [--seconds 3] [--fake-cpus 1]
"""

import argparse
import asyncio
import base64
import json
import os
import re
import resource
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))
import harness  # noqa: E402

SESSIONS = 64
FAKE_BACKLOG = 1024
CEILING_SHARE_GOAL = 0.90
SDK_RATIO_GOAL = 10.0
MEMORY_GROWTH_LIMIT = 0.10
NOT_CONFIGURED = b"Elvora client is not configured"

OUR_SERVER = r'''
import sys
from elvora_tools.core import run_mcp_http
run_mcp_http(sys.argv[1])
'''

# The same tool, as a user of the SDK would write it: an async handler that
# calls the instance with the SDK's own HTTP client library and pretty-prints
# the records. Without an instance URL it fails like ours does unconfigured.
SDK_SERVER = r'''
import json, sys
import httpx2
from mcp.server.mcpserver import MCPServer
from mcp.shared.exceptions import MCPError

port, url, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
MESSAGE = ("Elvora client is not configured: service_account_id is required. Set ELVORA_SERVICE_ACCOUNT_ID, "
           "ELVORA_SERVICE_ACCOUNT_KEY, and ELVORA_INSTANCE_API_URL in the MCP server environment.")
server = MCPServer("sdk-bench", log_level="ERROR")
http = None

@server.tool()
async def list_workspaces(title: str | None = None, project: str | None = None, environment: str | None = None) -> str:
    """List workspaces, optionally filtered by title, project, or environment"""
    global http
    if not url:
        raise MCPError(-32603, MESSAGE)
    if http is None:
        http = httpx2.AsyncClient(base_url=url, headers={"Authorization": "Bearer " + token}, timeout=30)
    query = {"kind": "workspace"}
    for name, value in (("title", title), ("project", project), ("environment", environment)):
        if value is not None:
            query[name] = value
    reply = await http.get("/api/v1/runtimes", params=query)
    reply.raise_for_status()
    return json.dumps(reply.json(), indent=2)

server.run("streamable-http", host="127.0.0.1", port=port)
'''

# -- the driver (a child process: `mcp_http.py --driver`, job on stdin)

INITIALIZE = (b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
              b'"capabilities":{},"clientInfo":{"name":"bench","version":"0"}}}')
INITIALIZED = b'{"jsonrpc":"2.0","method":"notifications/initialized"}'
BODIES = {
    "ping": b'{"jsonrpc":"2.0","id":%d,"method":"ping"}',
    "tool": b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"list_workspaces","arguments":{}}}',
}
# What elvora-tools itself sends to the instance besides its token.
CLIENT_HEADERS = b"User-Agent: elvora-tools/1.5.0\r\nAccept: */*\r\nAccept-Encoding: deflate, gzip, br, zstd\r\n"
CONTENT_LENGTH = re.compile(rb"\r\ncontent-length:\s*(\d+)", re.I)
CHUNKED = re.compile(rb"\r\ntransfer-encoding:\s*chunked", re.I)
SESSION_ID = re.compile(rb"\r\nmcp-session-id:\s*([^\r]+)", re.I)


class Connection(asyncio.Protocol):
    """One keep-alive HTTP/1.1 connection; `on_response(status, head, body)`
    is called for each whole response, straight from data_received."""

    def __init__(self, on_response):
        self.buffer = bytearray()
        self.on_response = on_response
        self.transport = None
        self.lost = asyncio.get_running_loop().create_future()

    def connection_made(self, transport):
        self.transport = transport

    def connection_lost(self, exc):
        if not self.lost.done():
            self.lost.set_result(exc)

    def data_received(self, data):
        self.buffer += data
        while True:
            parsed = self.parse()
            if parsed is None:
                return
            self.on_response(*parsed)

    def parse(self):
        buf = self.buffer
        end = buf.find(b"\r\n\r\n")
        if end < 0:
            return None
        head = bytes(buf[:end + 2])
        status = int(head[9:12])
        pos = end + 4
        if CHUNKED.search(head):
            body = bytearray()
            while True:
                line_end = buf.find(b"\r\n", pos)
                if line_end < 0:
                    return None
                size = int(bytes(buf[pos:line_end]).split(b";")[0], 16)
                if size == 0:
                    if len(buf) < line_end + 4:
                        return None
                    pos = line_end + 4  # no trailers
                    break
                if len(buf) < line_end + 2 + size + 2:
                    return None
                body += buf[line_end + 2:line_end + 2 + size]
                pos = line_end + 2 + size + 2
        else:
            match = CONTENT_LENGTH.search(head)
            length = int(match.group(1)) if match else 0
            if len(buf) < pos + length:
                return None
            body = buf[pos:pos + length]
            pos += length
        del buf[:pos]
        return status, head, bytes(body)


def http_request(method, path, host, body=b"", headers=b""):
    # No Content-Length on a bodiless GET, as our client sends it.
    length = b"" if method == b"GET" and not body else b"Content-Length: %d\r\n" % len(body)
    return b"%s %s HTTP/1.1\r\nHost: %s\r\n%s%s\r\n%s" % (method, path, host, headers, length, body)


class Session:
    """One connection (and for MCP one session) sending one request at a time."""

    def __init__(self, job, results):
        self.job = job
        self.results = results
        self.host = b"%s:%d" % (job["host"].encode(), job["port"])
        self.mcp = job["kind"] != "fake"
        self.headers = (b"Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                        if self.mcp else CLIENT_HEADERS + b"Authorization: Bearer %s\r\n" % job.get("token", "").encode())
        self.waiter = None
        self.next_id = 0
        self.sent_at = 0.0
        self.left = 0
        self.deadline = None
        self.done = None
        self.conn = None

    async def open(self):
        if not self.mcp and self.job.get("exchange"):
            # Like our sessions, which reach the fake only with their first call.
            self.jwt = signed_jwt(self.job["account"], self.job["domain"])
            return
        await self.connect()
        if not self.mcp:
            return
        status, head, _ = await self.exchange(b"POST", INITIALIZE)
        match = SESSION_ID.search(head)
        if status != 200 or match is None:
            raise RuntimeError("initialize answered %d" % status)
        self.headers += b"Mcp-Session-Id: %s\r\nMCP-Protocol-Version: 2025-06-18\r\n" % match.group(1)
        status, _, _ = await self.exchange(b"POST", INITIALIZED)
        if status != 202:
            raise RuntimeError("initialized answered %d" % status)

    async def connect(self):
        loop = asyncio.get_running_loop()
        _, self.conn = await loop.create_connection(lambda: Connection(self.on_response),
                                                    self.job["host"], self.job["port"])
        self.conn.transport.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    async def exchange(self, method, body=b"", path=b"/mcp", headers=None):
        self.waiter = asyncio.get_running_loop().create_future()
        self.conn.transport.write(http_request(method, path, self.host, body,
                                               self.headers if headers is None else headers))
        return await self.waiter

    async def token_exchange(self):
        """What our client does before its first call: the auth config, then a
        signed JWT exchanged for the bearer token used from then on."""
        status, _, _ = await self.exchange(b"GET", path=b"/api/v1/auth/config", headers=CLIENT_HEADERS)
        if status != 200:
            raise RuntimeError("auth config answered %d" % status)
        status, _, body = await self.exchange(b"POST", path=b"/api/v1/auth/token",
                                              headers=CLIENT_HEADERS + b"Authorization: Bearer %s\r\n" %
                                              self.jwt.encode())
        if status != 200:
            raise RuntimeError("token exchange answered %d" % status)
        token = json.loads(body)["access_token"]
        self.headers = CLIENT_HEADERS + b"Authorization: Bearer %s\r\n" % token.encode()

    def send_next(self):
        self.next_id += 1
        if self.mcp:
            data = http_request(b"POST", b"/mcp", self.host, BODIES[self.job["kind"]] % self.next_id, self.headers)
        else:
            data = http_request(b"GET", b"/api/v1/runtimes?kind=workspace", self.host, b"", self.headers)
        self.sent_at = time.perf_counter()
        self.conn.transport.write(data)

    def on_response(self, status, head, body):
        if self.waiter is not None:
            waiter, self.waiter = self.waiter, None
            waiter.set_result((status, head, body))
            return
        now = time.perf_counter()
        self.results["latencies"].append(int((now - self.sent_at) * 1e6))
        if not self.answer_ok(status, body):
            self.results["errors"] += 1
            if self.results["first_error"] is None:
                self.results["first_error"] = "%d %r" % (status, body[:300])
        self.left -= 1
        if self.left > 0 and (self.deadline is None or now < self.deadline):
            self.send_next()
        elif not self.done.done():
            self.done.set_result(None)

    def answer_ok(self, status, body):
        if status != 200:
            return False
        kind = self.job["kind"]
        if kind == "fake":
            return body.startswith(b"[")
        if kind == "ping":
            return b'"result":{}' in body
        if self.job["configured"]:
            return b'"isError":false' in body
        return NOT_CONFIGURED in body

    async def run(self, count, deadline):
        self.left = count
        self.deadline = deadline
        self.done = asyncio.get_running_loop().create_future()
        started = time.perf_counter()
        if self.job.get("exchange"):
            await self.connect()
            await self.token_exchange()
        self.send_next()
        self.sent_at = started  # the first call's latency includes the exchange, as through our server
        await asyncio.wait([self.done, self.conn.lost], return_when=asyncio.FIRST_COMPLETED)
        if not self.done.done():
            raise RuntimeError("the server closed a connection")

    async def close(self):
        if self.mcp:
            status, _, _ = await self.exchange(b"DELETE")
            if status not in (200, 204):
                self.results["errors"] += 1
        self.conn.transport.close()


async def drive(job):
    results = {"latencies": [], "errors": 0, "first_error": None}
    sessions = [Session(job, results) for _ in range(job["sessions"])]
    await asyncio.gather(*(s.open() for s in sessions))
    loop = asyncio.get_running_loop()
    print("ready", flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)  # "go": every driver starts at once
    cpu0 = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    deadline = time.perf_counter() + job["seconds"] if job.get("seconds") else None
    count = job.get("calls") or 1 << 62
    await asyncio.gather(*(s.run(count, deadline) for s in sessions))
    end = time.monotonic()
    cpu1 = resource.getrusage(resource.RUSAGE_SELF)
    await asyncio.gather(*(s.close() for s in sessions))
    cpu = (cpu1.ru_utime - cpu0.ru_utime) + (cpu1.ru_stime - cpu0.ru_stime)
    results.update(start=start, end=end, cpu=cpu)
    return results


def driver_main():
    job = json.loads(sys.stdin.readline())
    print(json.dumps(asyncio.run(drive(job))), flush=True)


# -- the run


def load(job, drivers):
    """Spreads SESSIONS over `drivers` processes; returns throughput, latency
    percentiles, errors and the drivers' CPU share."""
    procs = []
    base, extra = divmod(SESSIONS, drivers)
    for i in range(drivers):
        share = dict(job, sessions=base + (1 if i < extra else 0))
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--driver"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        proc.stdin.write(json.dumps(share) + "\n")
        proc.stdin.flush()
        procs.append(proc)
    try:
        for proc in procs:
            if proc.stdout.readline().strip() != "ready":
                raise RuntimeError("a driver could not open its sessions")
        for proc in procs:
            proc.stdin.write("go\n")
            proc.stdin.flush()
        parts = [json.loads(proc.stdout.readline()) for proc in procs]
    finally:
        for proc in procs:
            proc.stdin.close()
            proc.wait(60)
            proc.stdout.close()
    latencies = sorted(v for p in parts for v in p["latencies"])
    wall = max(p["end"] for p in parts) - min(p["start"] for p in parts)
    count = len(latencies)
    return {
        "calls": count,
        "rps": count / wall,
        "p50": latencies[count // 2] / 1e3,
        "p99": latencies[min(count - 1, int(count * 0.99))] / 1e3,
        "errors": sum(p["errors"] for p in parts),
        "first_error": next((p["first_error"] for p in parts if p["first_error"]), None),
        "driver_cpu": max(p["cpu"] / (p["end"] - p["start"]) for p in parts),
    }


def split_cpus(fake_count):
    """The cores for the fake instance and those for everything else, or
    (None, None) for no split."""
    cpus = sorted(os.sched_getaffinity(0))
    if fake_count is None:
        fake_count = 1 if len(cpus) >= 4 else 0
    if fake_count <= 0 or fake_count >= len(cpus):
        return None, None
    return set(cpus[:fake_count]), set(cpus[fake_count:])


def cpu_list(cpus):
    return ",".join(str(c) for c in sorted(cpus))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User and system CPU time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    """Resident and peak resident memory of a process, in MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line[:5]] = int(line.split()[1]) / 1024
    return values["VmRSS"], values["VmHWM"]


class Server:
    def __init__(self, name, argv, env, port):
        self.name = name
        self.port = port
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("%s did not start: %s" % (name, self.proc.stderr.read().decode(errors="replace")))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("%s did not listen" % name)
                time.sleep(0.05)

    def rss(self):
        return rss_mib(self.proc.pid)

    def stop(self):
        """Interrupts the server; returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        return self.proc.returncode


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def auth_domain(url):
    with urllib.request.urlopen(url + "/api/v1/auth/config", timeout=30) as reply:
        return json.loads(reply.read())["cloud_api_domain"]


def signed_jwt(account, domain):
    """The service-account JWT our client signs for a token exchange."""
    key = account["service_account_key"]
    seed = base64.urlsafe_b64decode(key + "=" * (-len(key) % 4))
    now = int(time.time())
    sa = account["service_account_id"]
    claims = {"aud": "https://%s/auth/token" % domain, "exp": now + 300, "iat": now, "name": sa,
              "service_account": sa, "sub": sa}
    signing_input = b64url(b'{"typ":"JWT","alg":"EdDSA"}') + "." + b64url(
        json.dumps(claims, separators=(",", ":")).encode("utf-8"))
    return signing_input + "." + b64url(Ed25519PrivateKey.from_private_bytes(seed).sign(signing_input.encode()))


def exchange_token(url, account):
    """A bearer token through the instance's own flow: auth config, then a
    signed service-account JWT exchanged for a token."""
    jwt = signed_jwt(account, auth_domain(url))
    request = urllib.request.Request(url + "/api/v1/auth/token", data=b"", method="POST",
                                     headers={"Authorization": "Bearer " + jwt})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())["access_token"]


def request_shapes(log):
    """What the fake received, as (method, path, headers) with the bearer
    credential and the port masked: the same set means alike requests."""
    shapes = set()
    for entry in log:
        headers = []
        for name, value in entry["headers"]:
            if name.lower() == "authorization":
                value = value.split(" ", 1)[0] + " ..."
            elif name.lower() == "host":
                value = value.rsplit(":", 1)[0] + ":..."
            headers.append((name, value))
        shapes.add((entry["method"], entry["path"], tuple(headers)))
    return shapes


def row(label, r, rss=None):
    memory = "" if rss is None else "%8.1f" % rss
    print("%-34s %7d %9.0f %8.2f %8.2f %6d %6.0f%% %s" % (
        label, r["calls"], r["rps"], r["p50"], r["p99"], r["errors"], r["driver_cpu"] * 100, memory), flush=True)


def clean_environ():
    return {k: v for k, v in os.environ.items()
            if not k.startswith("ELVORA_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")
            and k != "SPDLOG_LEVEL"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drivers", type=int, default=int(os.environ.get("BENCH_MCP_HTTP_DRIVERS", "4")))
    parser.add_argument("--calls", type=int, default=100, help="calls per session in the tool load")
    parser.add_argument("--rounds", type=int, default=3, help="tool-load rounds against our server")
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("BENCH_MCP_SECONDS", "3")),
                        help="length of each protocol-only load")
    parser.add_argument("--fake-cpus", type=int, default=None,
                        help="cores kept for the fake instance alone (default 1 on a machine of 4 or more; 0: no split)")
    args = parser.parse_args()
    try:
        import elvora_tools.core  # noqa: F401
    except ImportError:
        print("elvora_tools.core is not installed for %s: run `pip install .` first" % sys.executable)
        return 1

    failures = []
    fake_cpus, other_cpus = split_cpus(args.fake_cpus)
    if fake_cpus:
        os.sched_setaffinity(0, fake_cpus)  # the fake inherits them
    with harness.FakeInstance(extra_args=["--backlog", str(FAKE_BACKLOG)]) as fake:
        if fake_cpus:
            os.sched_setaffinity(0, other_cpus)  # so do the servers and drivers started from here on
        account = harness.load_account()
        token = exchange_token(fake.url, account)
        print("%d sessions (connections) over %d driver processes, one request in flight each; "
              "latencies in ms, RSS in MiB" % (SESSIONS, args.drivers))
        print("fake instance on cores %s, everything else on %s" % (
            cpu_list(fake_cpus), cpu_list(other_cpus)) if fake_cpus else "no cores kept for the fake instance")
        print("%-34s %7s %9s %8s %8s %6s %7s %8s" % ("load", "calls", "req/s", "p50", "p99", "errors", "driver",
                                                   "RSS"))
        fake_job = {"kind": "fake", "host": "127.0.0.1", "port": fake.port, "token": token, "account": account,
                    "domain": auth_domain(fake.url)}
        load(dict(fake_job, calls=10, exchange=True), args.drivers)  # warm-up
        fake.clear_requests()
        calls_only = load(dict(fake_job, calls=args.calls), args.drivers)
        row("for reference: fake, GETs only", calls_only)

        def measure_ceiling(i):
            fake.clear_requests()
            cpu = cpu_seconds(fake.process.pid)
            c = load(dict(fake_job, calls=args.calls, exchange=True), args.drivers)
            c["fake_cpu_per_call"] = (cpu_seconds(fake.process.pid) - cpu) / c["calls"]
            c["shapes"] = request_shapes(fake.requests())
            row("fake ceiling %d (exchange + GETs)" % (i + 1), c)
            return c

        configured = {**clean_environ(), **fake.test_env()}
        ours_port = free_port()
        ours = Server("run_mcp_http", [sys.executable, "-c", OUR_SERVER, "127.0.0.1:%d" % ours_port], configured,
                      ours_port)
        tool_job = {"kind": "tool", "configured": True, "host": "127.0.0.1", "calls": args.calls}
        rounds = []
        ceilings = []
        try:
            print("%-34s %7s %9s %8s %8s %6s %7s %8.1f" % ("run_mcp_http at start", "", "", "", "", "", "",
                                                          ours.rss()[0]))
            for i in range(args.rounds):
                # Each round follows a ceiling measurement, so both see the
                # machine alike; best is compared with best.
                ceilings.append(measure_ceiling(i))
                fake.clear_requests()
                before, cpu = fake.stats(), (cpu_seconds(ours.proc.pid), cpu_seconds(fake.process.pid))
                r = load(dict(tool_job, port=ours_port), args.drivers)
                after = fake.stats()
                if i == 0:
                    our_shapes = request_shapes(fake.requests())
                r["cpu_per_call"] = (cpu_seconds(ours.proc.pid) - cpu[0]) / r["calls"]
                r["fake_cpu_per_call"] = (cpu_seconds(fake.process.pid) - cpu[1]) / r["calls"]
                r["tokens"] = after["token_requests"] - before["token_requests"]
                r["connections"] = after["connections"] - before["connections"]
                r["rss"] = ours.rss()[0]
                rounds.append(r)
                row("run_mcp_http tool round %d" % (i + 1), r, r["rss"])
            peak = ours.rss()[1]
        finally:
            status = ours.stop()
        if status != 0:
            failures.append("run_mcp_http ended with status %s after the interrupt" % status)

        sdk_port = free_port()
        sdk = Server("SDK server", [sys.executable, "-c", SDK_SERVER, str(sdk_port), fake.url, token],
                     clean_environ(), sdk_port)
        try:
            load(dict(tool_job, port=sdk_port, calls=5), args.drivers)  # warm-up
            sdk_tool = load(dict(tool_job, port=sdk_port), args.drivers)
            sdk_peak = sdk.rss()[1]
            row("SDK server tool calls", sdk_tool, sdk.rss()[0])
        finally:
            sdk.stop()

        # Protocol only: servers without configuration. The fake is idle
        # here, so servers and drivers get every core.
        if fake_cpus:
            os.sched_setaffinity(0, fake_cpus | other_cpus)
        ours_port, sdk_port = free_port(), free_port()
        ours = Server("run_mcp_http", [sys.executable, "-c", OUR_SERVER, "127.0.0.1:%d" % ours_port],
                      clean_environ(), ours_port)
        sdk = Server("SDK server", [sys.executable, "-c", SDK_SERVER, str(sdk_port), "", ""], clean_environ(),
                     sdk_port)
        protocol = {}
        try:
            for kind, label in (("ping", "ping"), ("tool", "unconfigured call")):
                for name, server in (("run_mcp_http", ours), ("SDK server", sdk)):
                    job = {"kind": kind, "configured": False, "host": "127.0.0.1", "port": server.port}
                    load(dict(job, seconds=0.3), args.drivers)  # warm-up
                    r = load(dict(job, seconds=args.seconds), args.drivers)
                    protocol[(name, label)] = r
                    row("%s %s" % (name, label), r, server.rss()[0])
        finally:
            ours.stop()
            sdk.stop()

    print()
    all_runs = rounds + [sdk_tool] + list(protocol.values())
    for r in all_runs:
        if r["errors"]:
            failures.append("%d failed calls, first: %s" % (r["errors"], r["first_error"]))
    for i, r in enumerate(rounds):
        if r["tokens"] != SESSIONS:
            failures.append("round %d made %d token exchanges for %d sessions" % (i + 1, r["tokens"], SESSIONS))
    ceiling = max(ceilings, key=lambda c: c["rps"])
    ceiling_shapes = ceilings[0]["shapes"]
    if our_shapes != ceiling_shapes:
        failures.append("the fake got unlike requests: only from the ceiling's driver %s; only from run_mcp_http %s"
                        % (sorted(ceiling_shapes - our_shapes), sorted(our_shapes - ceiling_shapes)))
    best = max(r["rps"] for r in rounds)
    share = best / ceiling["rps"]
    print("run_mcp_http tool calls / fake ceiling:     %5.0f%%  (goal >= %.0f%%)%s" % (
        share * 100, CEILING_SHARE_GOAL * 100, "" if share >= CEILING_SHARE_GOAL else "  BELOW GOAL"))
    print("  (median / median:                         %5.0f%%)" % (
        statistics.median(r["rps"] for r in rounds) / statistics.median(c["rps"] for c in ceilings) * 100))
    print("  (/ the GETs-only reference load:          %5.0f%%)" % (best / calls_only["rps"] * 100))
    print("requests the fake got, ceiling vs run_mcp_http: %s" % (
        "alike" if our_shapes == ceiling_shapes else "UNLIKE"))
    print("run_mcp_http tool calls / SDK server:       %5.1fx" % (best / sdk_tool["rps"]))
    print("token exchanges per session:                %s" % ", ".join(str(r["tokens"] / SESSIONS) for r in rounds))
    print("connections to the instance per session:    %s" % ", ".join(
        str(r["connections"] / SESSIONS) for r in rounds))
    print("CPU per call: run_mcp_http %s ms; fake instance %.2f ms direct, %s ms behind run_mcp_http" % (
        ", ".join("%.3f" % (r["cpu_per_call"] * 1e3) for r in rounds), ceiling["fake_cpu_per_call"] * 1e3,
        ", ".join("%.2f" % (r["fake_cpu_per_call"] * 1e3) for r in rounds)))
    growth = (rounds[-1]["rss"] - rounds[0]["rss"]) / rounds[0]["rss"]
    print("run_mcp_http RSS round 1 -> %d: %.1f -> %.1f MiB (%+.1f%%, goal < %.0f%%), peak %.1f MiB; "
          "SDK server peak %.1f MiB" % (len(rounds), rounds[0]["rss"], rounds[-1]["rss"], growth * 100,
                                        MEMORY_GROWTH_LIMIT * 100, peak, sdk_peak))
    if share < CEILING_SHARE_GOAL:
        failures.append("tool-call throughput below %.0f%% of the fake's ceiling" % (CEILING_SHARE_GOAL * 100))
    if growth >= MEMORY_GROWTH_LIMIT:
        failures.append("memory grew by %.1f%% over the rounds" % (growth * 100))
    for label in ("ping", "unconfigured call"):
        ratio = protocol[("run_mcp_http", label)]["rps"] / protocol[("SDK server", label)]["rps"]
        verdict = "" if ratio >= SDK_RATIO_GOAL else "  BELOW GOAL"
        print("run_mcp_http / SDK server, %-17s %5.1fx  (goal >= %.0fx)%s" % (label + ":", ratio, SDK_RATIO_GOAL,
                                                                             verdict))
        if ratio < SDK_RATIO_GOAL:
            failures.append("%s throughput below %.0fx the SDK server's" % (label, SDK_RATIO_GOAL))
    driver_cpu = max(r["driver_cpu"] for r in all_runs + ceilings + [calls_only])
    print("busiest driver process: %.0f%% of one core" % (driver_cpu * 100))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--driver"]:
        driver_main()
    else:
        sys.exit(main())
