"""What large replies leave behind: once a client has read them, the idle
server over standard input is back near its size before them (freed heap goes
back to the system instead of staying with the threads that made it)."""

import json
import time

from mcp_wire import McpProcess

CALLS = 32
BODY_MIB = 4


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS for %d" % pid)


def test_stdio_gives_memory_back_after_large_replies_are_read(program, env, fake):
    item = dict(fake.data()["runtimes"][0], kind="workspace", title="w" * 200)
    count = BODY_MIB * 1024 * 1024 // len(json.dumps(item, indent=2))
    fake.script(method="GET", path="/api/v1/runtimes", times=CALLS, body=json.dumps([item] * count, indent=2))
    server = McpProcess(program, env)
    try:
        server.handshake()
        server.send({"jsonrpc": "2.0", "id": "warm", "method": "tools/call", "params": {"name": "list_projects"}})
        assert "result" in server.reply()
        time.sleep(0.5)
        before = rss_mib(server.proc.pid)
        for i in range(CALLS):
            server.send({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": "list_workspaces"}})
        replied = 0
        for _ in range(CALLS):
            line = server.line(timeout=120)
            assert line is not None
            assert b'"result"' in line[:200], line[:300]
            replied += len(line)
        assert replied > CALLS * BODY_MIB * 1024 * 1024 // 2
        time.sleep(1.5)
        after = rss_mib(server.proc.pid)
        # The replies came to about 100 MiB; left to itself the allocator kept
        # most of that for good.
        assert after - before < 32, "RSS %.0f MiB before the calls, %.0f MiB after" % (before, after)
    finally:
        server.kill()
