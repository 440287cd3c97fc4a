"""What the end-to-end tests share: running the installed program and the
expected output layouts."""

import json
import os
import shutil
import subprocess
import sys
import sysconfig
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fake_instance"))
import harness  # noqa: E402,F401

PROGRAM = "elvora-tools"
PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}
# C0 controls but newline and tab, DEL and the C1 controls.
CONTROL_CHARACTERS = [chr(c) for c in [*range(0x00, 0x20), *range(0x7F, 0xA0)] if chr(c) not in "\n\t"]


def find_program():
    """The console script of this interpreter's installation first, then PATH."""
    search = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    return shutil.which(PROGRAM, path=search)


def clean_environ():
    """The caller's environment without Elvora settings or proxies, so that
    neither a developer's own account nor a proxy can reach the tests, and
    with Python's default output buffering, as users have it."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith("ELVORA_") and k.lower() not in PROXY_VARIABLES and k != "PYTHONUNBUFFERED"}


@dataclass
class Outcome:
    status: int
    stdout: str
    stderr: str

    def __str__(self):
        return "exit %s\n--- stdout\n%s--- stderr\n%s" % (self.status, self.stdout, self.stderr)


class Runner:
    """Calls the program with arguments; standard input is closed unless given."""

    def __init__(self, program, env):
        self.program = program
        self.env = env

    def __call__(self, *args, input=None, env=None, stdout=subprocess.PIPE, timeout=60):
        proc = subprocess.run(
            [self.program, *args],
            input=None if input is None else input.encode("utf-8"),
            stdin=subprocess.DEVNULL if input is None else None,
            stdout=stdout, stderr=subprocess.PIPE,
            env=self.env if env is None else env, timeout=timeout)
        out = proc.stdout.decode("utf-8") if proc.stdout is not None else ""
        return Outcome(proc.returncode, out, proc.stderr.decode("utf-8"))


def api_calls(fake):
    """(method, path with query, body) of every recorded request but the two
    authentication calls, in arrival order."""
    calls = []
    for r in fake.requests():
        if r["path"].split("?")[0] in ("/api/v1/auth/config", "/api/v1/auth/token"):
            continue
        calls.append((r["method"], r["path"], r["body"]))
    return calls


def table(headers, rows):
    """The table layout: widths in bytes, padding in characters, two spaces
    between columns, the last column unpadded."""
    widths = [max(len(cell.encode("utf-8")) for cell in column) for column in zip(headers, *rows)]
    lines = []
    for row in [headers, *rows]:
        cells = [cell + " " * (widths[i] - len(cell)) + "  " for i, cell in enumerate(row[:-1])]
        lines.append("".join(cells) + row[-1] + "\n")
    return "".join(lines)


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def sorted_json(value):
    """A generic JSON value as the program writes it: object keys sorted at every depth."""
    if isinstance(value, dict):
        return {k: sorted_json(value[k]) for k in sorted(value)}
    if isinstance(value, list):
        return [sorted_json(v) for v in value]
    return value


def runtime(fake, title):
    matches = [r for r in fake.data()["runtimes"] if r["title"] == title]
    assert len(matches) == 1, title
    return matches[0]


def enc(value):
    """A query value as the client encodes it: every byte but ASCII letters and digits escaped."""
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02X" % b
                   for b in value.encode("utf-8"))


def missing_config(field):
    env_var = "ELVORA_" + field.upper()
    return ("%s is required, set %s or pass --%s\n\n"
            "  hint: if you don't have an Elvora Instance yet, run `elvora-tools signup`\n"
            "        then create a service account in Settings and set the env vars"
            % (field, env_var, field.replace("_", "-")))
