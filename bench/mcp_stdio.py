"""The MCP server's own protocol cost over standard input and output.

Requests per second and p50/p99 latency at 1 and 32 requests in flight, for
`ping` and for a `list_workspaces` call on a server without configuration (so
the call fails at once with the "not configured" error and no HTTP is
involved), for `elvora-tools mcp` and, in the same run, for the official Python
SDK's server answering the same tool with the same error. The driver speaks raw
JSON lines on one thread and keeps its own per-message work small, so both servers are
measured by the same client.

Check: elvora-tools must answer at least 10 times the SDK server's requests
per second for `ping` and the not-configured call; the instance call is bound
by the fake instance itself and is reported without a goal.
"""

import os
import shutil
import subprocess
import sys
import sysconfig
import time

DURATION = float(os.environ.get("BENCH_MCP_SECONDS", "2"))
GOAL = 10.0

SDK_SERVER = r'''
from mcp.server.mcpserver import MCPServer
from mcp.shared.exceptions import MCPError

MESSAGE = ("Elvora client is not configured: service_account_id is required. Set ELVORA_SERVICE_ACCOUNT_ID, "
           "ELVORA_SERVICE_ACCOUNT_KEY, and ELVORA_INSTANCE_API_URL in the MCP server environment.")
server = MCPServer("sdk-bench", log_level="ERROR")

@server.tool()
def list_workspaces(title: str | None = None, project: str | None = None, environment: str | None = None) -> str:
    """List workspaces, optionally filtered by title, project, or environment"""
    raise MCPError(-32603, MESSAGE)

server.run()
'''

SDK_INSTANCE_SERVER = r'''
import json, os, urllib.parse, urllib.request
from mcp.server.mcpserver import MCPServer

URL, TOKEN = os.environ["BENCH_INSTANCE_URL"], os.environ["BENCH_INSTANCE_TOKEN"]
server = MCPServer("sdk-bench", log_level="ERROR")

@server.tool()
def list_workspaces(title: str | None = None, project: str | None = None, environment: str | None = None) -> str:
    """List workspaces, optionally filtered by title, project, or environment"""
    query = {"kind": "workspace"}
    request = urllib.request.Request(URL + "/api/v1/runtimes?" + urllib.parse.urlencode(query),
                                     headers={"Authorization": "Bearer " + TOKEN})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.dumps(json.loads(reply.read()), indent=2)

server.run()
'''

INITIALIZE = (b'{"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18",'
              b'"capabilities":{},"clientInfo":{"name":"bench","version":"0"}}}\n')
INITIALIZED = b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
REQUESTS = {
    "ping": b'{"jsonrpc":"2.0","id":%d,"method":"ping"}\n',
    "tool call": b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"list_workspaces","arguments":{}}}\n',
}


def find_program():
    search = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    return shutil.which("elvora-tools", path=search)


def server_environ():
    env = {k: v for k, v in os.environ.items() if not k.startswith("ELVORA_") and k != "SPDLOG_LEVEL"}
    return env


def reply_id(line):
    # Both servers write the id as an integer member; avoid a JSON parse per reply.
    start = line.index(b'"id":') + 5
    end = start
    while line[end:end + 1].isdigit():
        end += 1
    return int(line[start:end]) if end > start else None


def measure(argv, request, in_flight, env=None):
    """Keeps `in_flight` requests outstanding, sending a new one for each reply,
    on one thread with plain reads and writes: the driver's own cost per
    message stays small beside either server's."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env or server_environ(), bufsize=0)
    out_fd, in_fd = proc.stdout.fileno(), proc.stdin.fileno()
    pending = b""

    def read_lines():
        nonlocal pending
        data = os.read(out_fd, 1 << 16)
        if not data:
            raise RuntimeError("the server closed its output")
        lines = (pending + data).split(b"\n")
        pending = lines.pop()
        return lines

    try:
        os.write(in_fd, INITIALIZE)
        first = []
        while not first:
            first = read_lines()
        if b'"result"' not in first[0]:
            raise RuntimeError("initialize failed: %r" % first[0])
        os.write(in_fd, INITIALIZED)

        next_id = 0
        sent = {}
        sample = None

        def send(count):
            nonlocal next_id
            now = time.perf_counter()
            chunk = []
            for _ in range(count):
                next_id += 1
                sent[next_id] = now
                chunk.append(request % next_id)
            os.write(in_fd, b"".join(chunk))

        result = None
        # A short warm-up, then the measured run.
        for seconds in (0.3, DURATION):
            latencies = []
            began = time.perf_counter()
            deadline = began + seconds
            send(in_flight)
            while sent:
                lines = read_lines()
                now = time.perf_counter()
                for line in lines:
                    started = sent.pop(reply_id(line), None)
                    if started is not None:
                        latencies.append(now - started)
                        sample = line
                if now < deadline:
                    send(in_flight - len(sent))
            elapsed = time.perf_counter() - began
            latencies.sort()
            count = len(latencies)
            result = {
                "rps": count / elapsed,
                "p50": latencies[count // 2] * 1e3,
                "p99": latencies[min(count - 1, int(count * 0.99))] * 1e3,
                "sample": sample,
            }
        return result
    finally:
        proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()


def main():
    program = find_program()
    if program is None:
        print("elvora-tools is not installed for %s: run `pip install .` first" % sys.executable)
        return 1
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fake_instance"))
    import harness

    servers = {"elvora-tools": [program, "mcp"], "python-sdk": [sys.executable, "-c", SDK_SERVER]}
    print("%-12s %-13s %9s %10s %9s %9s" % ("server", "request", "in flight", "req/s", "p50 ms", "p99 ms"))
    results = {}

    def run(name, argv, kind, request, in_flight, env=None):
        r = measure(argv, request, in_flight, env)
        results[(name, kind, in_flight)] = r
        print("%-12s %-13s %9d %10.0f %9.3f %9.3f" % (name, kind, in_flight, r["rps"], r["p50"], r["p99"]))

    for kind, request in REQUESTS.items():
        for in_flight in (1, 32):
            for name, argv in servers.items():
                run(name, argv, kind, request, in_flight)
    with harness.FakeInstance() as fake:
        configured = {**server_environ(), **harness.test_env(fake.url)}
        sdk_env = {**server_environ(), "BENCH_INSTANCE_URL": fake.url, "BENCH_INSTANCE_TOKEN": fake.token()}
        for in_flight in (1, 32):
            run("elvora-tools", [program, "mcp"], "instance call", REQUESTS["tool call"], in_flight, configured)
            run("python-sdk", [sys.executable, "-c", SDK_INSTANCE_SERVER], "instance call", REQUESTS["tool call"],
                in_flight, sdk_env)
    ok = True
    print()
    for kind in list(REQUESTS) + ["instance call"]:
        for in_flight in (1, 32):
            ratio = results[("elvora-tools", kind, in_flight)]["rps"] / results[("python-sdk", kind, in_flight)]["rps"]
            if kind == "instance call":
                verdict = "(no goal)"
            else:
                verdict = "ok" if ratio >= GOAL else "BELOW GOAL"
                ok = ok and ratio >= GOAL
            print("ratio %-13s in flight %2d: %6.1fx  %s" % (kind, in_flight, ratio, verdict))
    ours = results[("elvora-tools", "tool call", 1)]["sample"]
    if b"Elvora client is not configured" not in (ours or b""):
        print("elvora-tools did not answer the tool call with the not-configured error: %r" % ours)
        ok = False
    for name in ("elvora-tools", "python-sdk"):
        sample = results[(name, "instance call", 32)]["sample"] or b""
        if b"alice-dev" not in sample:
            print("%s did not answer the instance call with the workspaces: %r" % (name, sample[:200]))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
