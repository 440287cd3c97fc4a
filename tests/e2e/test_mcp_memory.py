"""What large replies leave behind: once a client has read them, the idle
server over standard input is back near its size before them (freed heap goes
back to the system instead of staying with the threads that made it)."""

import json
import subprocess
import sys
import time

import pytest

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


# Run in a fresh interpreter: whether a 2 MiB block still gets a mapping of
# its own after a larger one was freed. Left alone, the allocator raises the
# size from which it maps blocks on their own to the freed one's, and later
# large replies then stay with the threads that made them.
ALLOCATOR_PROBE = r"""
import ctypes, os, sys, threading, time
if sys.argv[1] == "serve":
    from elvora_tools.core import run_cli
    threading.Thread(target=lambda: run_cli(["elvora-tools", "mcp"]), daemon=True).start()
    time.sleep(1.0)
libc = ctypes.CDLL("libc.so.6")
class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]
libc.mallinfo2.restype = MallInfo2
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
# Larger than what the heap has free, so that no block is carved from it.
spare = libc.mallinfo2().fordblks
libc.free(libc.malloc(spare + (8 << 20)))
before = libc.mallinfo2().hblkhd
block = libc.malloc(spare + (2 << 20))
print("mapped" if libc.mallinfo2().hblkhd - before >= spare + (2 << 20) else "heap", flush=True)
os._exit(0)
"""


@pytest.mark.parametrize("mode, expected", [("serve", "mapped"), ("none", "heap")])
def test_the_server_keeps_large_blocks_mapped_on_their_own(program, env, mode, expected):
    # The second case shows that the probe tells the two apart.
    environ = {k: v for k, v in env.items() if k not in ("MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES")}
    probe = subprocess.run([sys.executable, "-c", ALLOCATOR_PROBE, mode], stdin=subprocess.PIPE, capture_output=True,
                           env=environ, timeout=60)
    assert probe.stdout.decode().strip() == expected, probe.stderr.decode()[-2000:]
