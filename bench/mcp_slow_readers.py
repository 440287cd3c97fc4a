"""Memory of `elvora-tools mcp --http` with clients that ask for a large
result and never read it: RSS before, while 40 such clients wait, once the
server has abandoned their replies, and after they have closed.

    python bench/mcp_slow_readers.py [--clients 40] [--mib 9] [--wait 70]

Runs the installed `elvora-tools` against the fake instance on loopback; the
result is a list of workspaces of about --mib MiB. --wait is how long the
clients stay (the server abandons a reply after 60 s without write progress)."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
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


def post(port, body, session=None):
    data = json.dumps(body).encode()
    head = ("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: application/json, text/event-stream\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\n" % (port, len(data)))
    if session:
        head += "Mcp-Session-Id: %s\r\n" % session
    return head.encode() + b"\r\n" + data


def session_of(port):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(post(port, {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {}}))
        reply = s.recv(65536).decode()
        session = [l.split(":", 1)[1].strip() for l in reply.split("\r\n") if l.lower().startswith("mcp-session-id")][0]
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(post(port, {"jsonrpc": "2.0", "method": "notifications/initialized"}, session))
        s.recv(65536)
    return session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=40)
    parser.add_argument("--mib", type=float, default=9)
    parser.add_argument("--wait", type=float, default=70)
    args = parser.parse_args()
    program = shutil.which("elvora-tools")
    with harness.FakeInstance() as fake:
        item = dict(fake.data()["runtimes"][0], kind="workspace", title="w" * 200)
        count = int(args.mib * 1024 * 1024 / len(json.dumps(item, indent=2)))
        fake.set_data(runtimes=[item] * count)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        env = {k: v for k, v in os.environ.items() if not k.startswith("ELVORA_")}
        env.update(fake.test_env())
        server = subprocess.Popen([program, "mcp", "--http", "--bind", "127.0.0.1:%d" % port],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=env)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.1)
            session = session_of(port)
            start = rss_mib(server.pid)
            clients = []
            for i in range(args.clients):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                s.sendall(post(port, {"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                                      "params": {"name": "list_workspaces", "arguments": {}}}, session))
                clients.append(s)
            peak = start
            began = time.monotonic()
            while time.monotonic() - began < 15:
                peak = max(peak, rss_mib(server.pid))
                time.sleep(0.2)
            waiting = rss_mib(server.pid)
            while time.monotonic() - began < args.wait:
                peak = max(peak, rss_mib(server.pid))
                time.sleep(0.5)
            abandoned = rss_mib(server.pid)
            for s in clients:
                s.close()
            time.sleep(2)
            closed = rss_mib(server.pid)
            print("%d clients not reading a %.1f MiB result: RSS start %.0f MiB, peak %.0f, waiting %.0f, "
                  "after %.0f s %.0f, after close %.0f" % (args.clients, args.mib, start, peak, waiting, args.wait,
                                                          abandoned, closed))
        finally:
            server.send_signal(signal.SIGINT)
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()


if __name__ == "__main__":
    main()
