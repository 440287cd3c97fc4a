"""Memory of `elvora-tools mcp` over standard input with a client that asks
for many large results and reads none of them for a while: RSS before, at its
peak and while the replies wait, then once the client has read them all and the
process is idle again.

    python bench/mcp_stdio_slow_reader.py [--calls 128] [--mib 7] [--wait 40] [--gap 0] [--ready-body]

Runs the installed `elvora-tools` against the fake instance on loopback; each
call is `list_workspaces` over an instance list of about --mib MiB (as indented
JSON; the reply, of the fields the records keep, is smaller), sent after the
handshake all at once, or one every --gap seconds. --wait is how long the
client reads nothing (counted from the first call)."""

import argparse
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))
import harness  # noqa: E402


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def message(body):
    return (json.dumps(body) + "\n").encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=128)
    parser.add_argument("--mib", type=float, default=7)
    parser.add_argument("--wait", type=float, default=40)
    parser.add_argument("--gap", type=float, default=0)
    parser.add_argument("--ready-body", action="store_true",
                        help="the fake sends one prepared body to every call, all at once, as a threaded "
                             "instance would, instead of encoding the list for each call in turn")
    args = parser.parse_args()
    program = shutil.which("elvora-tools")
    with harness.FakeInstance() as fake:
        item = dict(fake.data()["runtimes"][0], kind="workspace", title="w" * 200)
        count = int(args.mib * 1024 * 1024 / len(json.dumps(item, indent=2)))
        fake.set_data(runtimes=[item] * count)
        if args.ready_body:
            fake.script(method="GET", path="/api/v1/runtimes", times=args.calls,
                        body=json.dumps([item] * count, indent=2))
        env = {k: v for k, v in os.environ.items() if not k.startswith("ELVORA_")}
        env.update(fake.test_env())
        server = subprocess.Popen([program, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, bufsize=0)
        try:
            server.stdin.write(message({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {}}))
            server.stdout.readline()
            server.stdin.write(message({"jsonrpc": "2.0", "method": "notifications/initialized"}))
            # A small call first, so that the token exchange is not part of the figures.
            server.stdin.write(message({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                        "params": {"name": "list_projects", "arguments": {}}}))
            server.stdout.readline()
            time.sleep(0.5)
            start = rss_mib(server.pid)
            calls = [message({"jsonrpc": "2.0", "id": 100 + i, "method": "tools/call",
                              "params": {"name": "list_workspaces", "arguments": {}}}) for i in range(args.calls)]
            peak = start
            began = time.monotonic()
            if args.gap <= 0:
                server.stdin.write(b"".join(calls))
            else:
                for call in calls:
                    server.stdin.write(call)
                    peak = max(peak, rss_mib(server.pid))
                    time.sleep(args.gap)
            while time.monotonic() - began < args.wait:
                peak = max(peak, rss_mib(server.pid))
                time.sleep(0.2)
            waiting = rss_mib(server.pid)
            served = fake_calls(fake)

            got = {"replies": 0, "bytes": 0}

            # The pipe is unbuffered (so that the handshake's lines come at once), and
            # reading a line from it takes a call a byte: buffer the replies' reading.
            replies = io.BufferedReader(server.stdout, 1 << 20)

            def read_all():
                while got["replies"] < args.calls:
                    line = replies.readline()
                    if not line:
                        return
                    got["replies"] += 1
                    got["bytes"] += len(line)

            reader = threading.Thread(target=read_all)
            reader.start()
            while reader.is_alive():
                peak = max(peak, rss_mib(server.pid))
                reader.join(0.2)
            time.sleep(2)
            after = rss_mib(server.pid)
            print("%d calls of a %.1f MiB result over standard input (%s%s), none read for %.0f s: RSS start %.0f MiB, "
                  "peak %.0f, while waiting %.0f (%d calls had reached the instance), after reading %d replies "
                  "(%.0f MiB) %.0f" % (args.calls, args.mib, "one every %g s" % args.gap if args.gap > 0 else "at once",
                                       ", one prepared body" if args.ready_body else "",
                                       args.wait, start, peak, waiting, served, got["replies"],
                                       got["bytes"] / 1048576, after))
        finally:
            server.stdin.close()
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.send_signal(signal.SIGINT)
                server.wait(20)


def fake_calls(fake):
    return sum(1 for r in fake.requests()
               if r["method"] == "GET" and r["path"].partition("?")[0] == "/api/v1/runtimes")


if __name__ == "__main__":
    main()
