"""Texts from the server can never drive the user's terminal: in text output
their control characters (but newline and tab) are replaced, while JSON output
stays exact."""

import pytest

from e2e_support import CONTROL_CHARACTERS, pretty, sorted_json
from server import ENV_PRODUCTION, PROJECT_ANALYTICS, RT_ALICE_DEV, _runtime

# Clears the screen, sets the window title, rings the bell, then returns and
# backs up over what was printed.
EVIL = "\x1b[2J\x1b]0;owned\x07\r\x08"
U = RT_ALICE_DEV

RUNTIME = _runtime(U, "ws" + EVIL, "title" + EVIL, "workspace", PROJECT_ANALYTICS, ENV_PRODUCTION, "b" + EVIL,
                   "2025-01-01T00:00:00Z" + EVIL, "2025-01-02T00:00:00Z", "running" + EVIL, False,
                   "profile" + EVIL, "main", "branch" + EVIL, True, 5)
ENVIRONMENT = {"uuid": "e-1", "id": "env" + EVIL, "title": "Env" + EVIL}
PROJECT = {"uuid": "p-1", "id": "proj" + EVIL, "title": "Proj" + EVIL, "path": "path" + EVIL,
           "repository_uuid": "repo" + EVIL}
RUN = {"name": "run" + EVIL, "flow": "flow" + EVIL, "build_uuid": "b-1", "runtime_uuid": U,
       "status": "failed" + EVIL, "created_at": "2025-01-01T00:00:00Z",
       "error": {"message": "boom" + EVIL, "code": 3}}


def hostile(method, path, payload, status=200):
    return dict(method=method, path=path, json=payload, status=status)


CASES = {
    "workspace list": (["workspace", "list"], [hostile("GET", "/api/v1/runtimes", [RUNTIME])]),
    "deployment list": (["deployment", "list"], [hostile("GET", "/api/v1/runtimes", [RUNTIME])]),
    "workspace get": (["workspace", "get", "x", "--uuid", U], [hostile("GET", "/api/v1/runtimes/" + U, RUNTIME)]),
    "workspace pause": (["workspace", "pause", "x", "--uuid", U],
                        [hostile("POST", "/api/v1/runtimes/%s:pause" % U, RUNTIME)]),
    "workspace update": (["workspace", "update", "x", "--uuid", U, "--size", "Large"],
                         [hostile("PATCH", "/api/v1/runtimes/" + U, RUNTIME)]),
    "deployment resume-automations": (["deployment", "resume-automations", "x", "--uuid", U],
                                      [hostile("PATCH", "/api/v1/runtimes/" + U, RUNTIME)]),
    "workspace create": (["workspace", "create", "--title", "t", "--environment", "e", "--project", "p",
                          "--profile", "d", "--git-branch", "g"],
                         [hostile("POST", "/api/v1/workspaces", RUNTIME, 201)]),
    "environment list": (["environment", "list"], [hostile("GET", "/api/v1/environments", [ENVIRONMENT])]),
    "environment get": (["environment", "get", "x"], [hostile("GET", "/api/v1/environments", [ENVIRONMENT])]),
    "project list": (["project", "list"], [hostile("GET", "/api/v1/projects", [PROJECT])]),
    "project get": (["project", "get", "x"], [hostile("GET", "/api/v1/projects", [PROJECT])]),
    "profile list": (["profile", "list", "--uuid", U], [hostile("GET", "/api/v1/profiles", ["p" + EVIL])]),
    "flow list": (["flow", "list", "--uuid", U], [hostile("GET", "/api/v1/runtimes/%s/flows" % U,
                                                          [{"name": "f" + EVIL}])]),
    "flow list-runs": (["flow", "list-runs", "--uuid", U],
                       [hostile("GET", "/api/v1/flow-runs", {"items": [RUN], "truncated": False})]),
    "flow get-run": (["flow", "get-run", "n", "--uuid", U], [hostile("GET", "/api/v1/flow-runs/n", RUN)]),
    "flow run": (["flow", "run", "f", "--uuid", U],
                 [hostile("POST", "/api/v1/runtimes/%s/flows/f:run" % U,
                          {"event_uuid": "ev" + EVIL, "event_type": "flow_run_requested"})]),
    "api error": (["workspace", "list"], [hostile("GET", "/api/v1/runtimes", {"detail": "down" + EVIL}, 500)]),
    "ambiguous title": (["environment", "get", "x"],
                        [hostile("GET", "/api/v1/environments", [ENVIRONMENT, {**ENVIRONMENT, "uuid": "e-2"}])]),
    "unexpected health": (["flow", "run", "f", "--workspace", "alice-dev"],
                          [hostile("GET", "/api/v1/runtimes/" + U, {**RUNTIME, "health": "odd" + EVIL})]),
}


def assert_mended(text):
    found = sorted({c for c in text if c in CONTROL_CHARACTERS})
    assert not found, "control characters reached the terminal: %r in %r" % (found, text)


@pytest.mark.parametrize("case", list(CASES))
def test_text_output_replaces_control_characters(cli, fake, case):
    args, scripts = CASES[case]
    for script in scripts:
        fake.script(**script)
    out = cli(*args)
    assert out.status in (0, 1), out
    assert_mended(out.stdout)
    assert_mended(out.stderr)
    # The visible rest of each text is still shown, on the stream it belongs to.
    shown = out.stdout if out.status == 0 else out.stderr
    assert "owned" in shown, out


@pytest.mark.parametrize("control", ["\x7f", "\x9b", "\x00", "\x1b"])
def test_each_kind_of_control_character_is_replaced(cli, fake, control):
    fake.set_data(runtimes=[{**RUNTIME, "title": "before" + control + "after"}])
    out = cli("workspace", "list")
    assert out.status == 0, out
    assert_mended(out.stdout)
    assert "before" in out.stdout and "after" in out.stdout


@pytest.mark.parametrize("args, scripts, expected", [
    (["workspace", "get", "x", "--uuid", U], [hostile("GET", "/api/v1/runtimes/" + U, RUNTIME)], pretty(RUNTIME)),
    (["profile", "list", "--uuid", U], [hostile("GET", "/api/v1/profiles", ["p" + EVIL])], pretty(["p" + EVIL])),
    (["flow", "get-run", "n", "--uuid", U], [hostile("GET", "/api/v1/flow-runs/n", RUN)],
     pretty({**RUN, "error": sorted_json(RUN["error"])})),
])
def test_json_output_is_exact(cli, fake, args, scripts, expected):
    for script in scripts:
        fake.script(**script)
    out = cli("-o", "json", *args)
    assert (out.status, out.stdout, out.stderr) == (0, expected, ""), out
    assert "\\u001b" in out.stdout


def test_newline_and_tab_are_kept(cli, fake):
    fake.set_data(environments=[{"uuid": "e-1", "id": "x", "title": "a\tb"}])
    out = cli("environment", "get", "a\tb")
    assert out.stdout == "Title:  a\tb\nUUID:   e-1\nID:     x\n", out


def test_error_messages_are_neutralised_on_the_terminal_but_exact_for_callers(cli, fake, env, monkeypatch):
    fake.script(method="GET", path="/api/v1/environments", status=500, times=2,
                json={"detail": "boom" + EVIL + "\nnext"})
    out = cli("environment", "list")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: API error (HTTP 500): boom%s\nnext\n" % ("\ufffd[2J\ufffd]0;owned\ufffd\ufffd\ufffd"), out

    import elvora_tools.core as core
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(RuntimeError) as raised:
        core.run_cli(["elvora-tools", "environment", "list"])
    assert str(raised.value) == "API error (HTTP 500): boom" + EVIL + "\nnext"
