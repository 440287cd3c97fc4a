"""A prompt read that a signal interrupts inside `run_cli` ends the command
with the read error; nothing is deleted."""

import subprocess
import sys
import textwrap

from e2e_support import api_calls


def test_an_interrupted_confirmation_read_deletes_nothing(fake, env):
    code = textwrap.dedent("""
        import signal
        from elvora_tools.core import run_cli
        signal.signal(signal.SIGALRM, lambda *_: None)
        signal.setitimer(signal.ITIMER_REAL, 0.5, 0.2)  # again until the read is under way
        try:
            run_cli(["elvora-tools", "workspace", "delete", "alice-dev"])
            print("returned")
        except RuntimeError as e:
            print("error:", e.args[0])
    """)
    # Standard input stays open and empty: only the signal ends the read.
    proc = subprocess.Popen([sys.executable, "-c", code], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        proc.wait(timeout=30)  # the outputs are short: no pipe fills up
        out, err = proc.stdout.read(), proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
    assert proc.returncode == 0, err
    assert out.decode() == "error: Interrupted system call (os error 4)\n"
    assert err.decode() == "Delete workspace 'alice-dev'? [y/N] "
    assert not [c for c in api_calls(fake) if c[0] == "DELETE"]
