"""Another session's latency while the instance holds 100 calls.

`elvora-tools mcp --http` against the fake instance: one session starts 100
`list_workspaces` calls, each on its own connection, which the fake instance
holds for a minute; meanwhile a second session makes `list_projects` calls one
after another. Reports that session's p50/p99 latency with and without the held
calls, and the server's threads and RSS while they are held. The same over
standard input: 100 held calls and then single calls on the same session.

Check: with the calls held, the other calls' p50 stays within 3x of the
figure without them (both are a few milliseconds on loopback).
"""

import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))
import harness  # noqa: E402

HELD = 100
HOLD_SECONDS = 60
SAMPLES = int(os.environ.get("BENCH_HELD_SAMPLES", "50"))
HEADERS = {"Accept": "application/json, text/event-stream", "Content-Type": "application/json"}
INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "b", "version": "0"}}}


def call(name, id):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": name, "arguments": {}}}


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) / 1024


def held_count(fake):
    return sum(1 for r in fake.requests() if r["method"] == "GET" and r["path"].partition("?")[0] == "/api/v1/runtimes")


def wait_held(fake):
    deadline = time.monotonic() + 60
    while held_count(fake) < HELD:
        if time.monotonic() > deadline:
            raise RuntimeError("only %d calls reached the instance" % held_count(fake))
        time.sleep(0.05)


def percentiles(samples):
    samples = sorted(samples)
    return statistics.median(samples) * 1000, samples[int(len(samples) * 0.99) - 1] * 1000


def http_run(program, env, fake):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    url = "http://127.0.0.1:%d/mcp" % port
    proc = subprocess.Popen([program, "mcp", "--http", "--bind", "127.0.0.1:%d" % port], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

        def session():
            reply = requests.post(url, json=INITIALIZE, headers=HEADERS, timeout=30)
            sid = reply.headers["Mcp-Session-Id"]
            requests.post(url, json={"jsonrpc": "2.0", "method": "notifications/initialized"},
                          headers={**HEADERS, "Mcp-Session-Id": sid}, timeout=30)
            return sid

        other = session()
        client = requests.Session()

        def measure():
            times = []
            for i in range(SAMPLES):
                started = time.perf_counter()
                reply = client.post(url, json=call("list_projects", i), timeout=60,
                                    headers={**HEADERS, "Mcp-Session-Id": other})
                assert reply.status_code == 200 and '"result"' in reply.text, reply.text
                times.append(time.perf_counter() - started)
            return percentiles(times)

        measure()  # token and connection
        idle = measure()
        fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=HOLD_SECONDS, times=HELD)
        held_session = session()
        def hold(i):
            try:
                requests.post(url, json=call("list_workspaces", i), timeout=HOLD_SECONDS + 30,
                              headers={**HEADERS, "Mcp-Session-Id": held_session})
            except requests.RequestException:
                pass  # the server is stopped while the call is held

        for i in range(HELD):
            threading.Thread(target=hold, args=(i,), daemon=True).start()
        wait_held(fake)
        held = measure()
        threads, rss = proc_status(proc.pid)
        return idle, held, threads, rss
    finally:
        proc.kill()
        proc.wait()


def stdio_run(program, env, fake):
    proc = subprocess.Popen([program, "mcp"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        def send(message):
            proc.stdin.write(json.dumps(message).encode() + b"\n")
            proc.stdin.flush()

        def answer(id):
            while True:
                line = proc.stdout.readline()
                if not line:
                    raise RuntimeError("the server closed its output")
                if json.loads(line).get("id") == id:
                    return

        send(INITIALIZE)
        answer(0)
        send({"jsonrpc": "2.0", "method": "notifications/initialized"})

        def measure(base):
            times = []
            for i in range(SAMPLES):
                started = time.perf_counter()
                send(call("list_projects", base + i))
                answer(base + i)
                times.append(time.perf_counter() - started)
            return percentiles(times)

        measure(1000)
        idle = measure(2000)
        fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=HOLD_SECONDS, times=HELD)
        for i in range(HELD):
            send(call("list_workspaces", "held-%d" % i))
        wait_held(fake)
        held = measure(3000)
        threads, rss = proc_status(proc.pid)
        started = time.monotonic()
        proc.stdin.close()
        proc.wait(timeout=30)
        exit_after = time.monotonic() - started
        return idle, held, threads, rss, exit_after
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    program = shutil.which("elvora-tools")
    if program is None:
        sys.exit("elvora-tools is not installed: run `pip install .` first")
    ok = True
    with harness.FakeInstance() as fake:
        env = {k: v for k, v in os.environ.items() if not k.startswith("ELVORA_")}
        env.update(fake.test_env())
        fake.reset()
        idle, held, threads, rss = http_run(program, env, fake)
        print("HTTP: another session's list_projects p50/p99 %.2f/%.2f ms idle, %.2f/%.2f ms with %d calls held; "
              "server %d threads, %.1f MiB RSS while held" % (*idle, *held, HELD, threads, rss))
        ok &= held[0] <= 3 * idle[0] + 1
        fake.reset()
        idle, held, threads, rss, exit_after = stdio_run(program, env, fake)
        print("stdio: one more list_projects p50/p99 %.2f/%.2f ms idle, %.2f/%.2f ms with %d calls held; "
              "server %d threads, %.1f MiB RSS while held; exit %.3f s after end of input"
              % (*idle, *held, HELD, threads, rss, exit_after))
        ok &= held[0] <= 3 * idle[0] + 1 and exit_after < 1
        fake.reset()
    print("check:", "pass" if ok else "FAIL")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
