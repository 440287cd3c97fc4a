"""scripts/sandbox: the newcomer's first command works as the README shows it."""

import os
import shlex
import signal
import socket
import subprocess
import time

from e2e_support import Runner, clean_environ

SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "scripts", "sandbox")


def exported(text):
    values = {}
    for line in text.splitlines():
        words = shlex.split(line)
        assert words[0] == "export", line
        name, _, value = words[1].partition("=")
        values[name] = value
    return values


def test_background_sandbox_serves_sample_data_until_killed(program, tmp_path):
    proc = subprocess.run([SANDBOX, "--background", "--log", str(tmp_path / "sandbox.log")], capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr
    values = exported(proc.stdout.decode())
    pid = int(values.pop("ELVORA_SANDBOX_PID"))
    try:
        assert sorted(values) == ["ELVORA_INSTANCE_API_URL", "ELVORA_SERVICE_ACCOUNT_ID",
                                  "ELVORA_SERVICE_ACCOUNT_KEY"]
        assert values["ELVORA_INSTANCE_API_URL"].startswith("http://127.0.0.1:")
        out = Runner(program, {**clean_environ(), **values})("workspace", "list")
        assert (out.status, out.stderr) == (0, ""), out
        assert [line.split()[0] for line in out.stdout.splitlines()] == [
            "TITLE", "alice-dev", "bob-sandbox", "billing-dev"]
    finally:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    while os.path.exists("/proc/%d" % pid) and not _zombie(pid):
        assert time.monotonic() < deadline, "the sandbox did not stop"
        time.sleep(0.05)


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_sandbox_reports_a_port_it_cannot_use(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proc = subprocess.run([SANDBOX, "--background", "--port", str(port), "--log", str(tmp_path / "log")],
                              capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    assert proc.returncode != 0
    assert proc.stdout == b""
    assert b"did not start" in proc.stderr and b"Address already in use" in proc.stderr
