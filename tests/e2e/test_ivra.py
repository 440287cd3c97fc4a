"""`ivra`: the streamed reply of `ivra run` in both forms, the provider, model
and conversation listings, `conversation get` and the conversation picker."""

import os
import pty
import re
import shutil
import subprocess
import sys

import pytest

from e2e_support import api_calls, pretty, table
from server import RT_ALICE_DEV

CHURN = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50"
INVOICE = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f"
UNTITLED = "d1e2f3a4-b5c6-4789-8abc-def012345678"
CLEAR = "\r\x1b[2K"
# Any number of spinner frames, then the line clear.
SPINNER = "(?:\r[\u280b\u2819\u2839\u2838\u283c\u2834\u2826\u2827\u2807\u280f] Elvoraing\\.\\.\\.)*" + re.escape(CLEAR)


def delta(text):
    return {"event": "response.output_text.delta", "data": {"delta": text}}


DONE = {"event": "thread.done", "data": {}}
TOOL_CALL = {"event": "response.output_item.added",
             "data": {"item": {"type": "function_call", "call_id": "c1", "name": "list_flows", "arguments": "{}"}}}
TOOL_OUTPUT = {"event": "response.run_item_stream_event.tool_call_output_item",
               "data": {"call_id": "c1", "output": "[\"etl\"]"}}


def thread_of(fake):
    """The thread of the last reply stream."""
    path = [p for m, p, _ in api_calls(fake) if m == "GET" and p.endswith("/updates")][-1]
    return path[len("/api/v1/ivra/threads/"):-len("/updates")]


# -- ivra run


def test_run_streams_pieces_to_stdout_and_notices_to_stderr(cli, fake):
    fake.stream(steps=[{"pause": 0.3}, delta("Hel"), TOOL_CALL, {"pause": 0.1}, TOOL_OUTPUT, delta("lo, "),
                       delta("w\u00f6rld\x1b[2J"), DONE])
    out = cli("ivra", "run", "say hello", "--workspace", "alice-dev")
    assert out.status == 0, out
    assert out.stdout == "Hel" + "lo, w\u00f6rld\ufffd[2J" + "\n"
    thread = thread_of(fake)
    # At least three frames went by before the first text, 300 ms after the stream opened.
    assert re.fullmatch(SPINNER + re.escape("thread: %s\n" % thread), out.stderr), out
    assert out.stderr.count("Elvoraing") >= 3, out
    posts = [(p, b) for m, p, b in api_calls(fake) if m == "POST"]
    assert posts == [("/api/v1/ivra/threads", '{"prompt":"say hello","runtime_uuid":"%s"}' % RT_ALICE_DEV)]


def test_run_json_prints_only_the_collected_reply(cli, fake):
    fake.stream(steps=[delta("one "), TOOL_CALL, delta("two\x1b"), DONE])
    out = cli("ivra", "run", "hi", "-o", "json", "--model", "HR SMALL 2")
    assert (out.status, out.stderr) == (0, ""), out
    thread = thread_of(fake)
    assert out.stdout == pretty({"message": "one two\x1b", "thread_id": thread})
    assert ("POST", "/api/v1/ivra/threads", '{"model":"hr-small-2","prompt":"hi"}') in api_calls(fake)


@pytest.mark.parametrize("form", ["text", "json"])
def test_interrupted_reply_fails_with_the_stream_error(cli, fake, form):
    fake.stream(steps=[delta("Partial "), delta("answer"),
                       {"event": "response.error", "data": {"error": "model overloaded"}}])
    out = cli("ivra", "run", "--thread", CHURN, "go", "-o", form)
    assert out.status == 1, out
    error = "Error: Ivra stream ended unexpectedly: model overloaded\n"
    if form == "text":
        assert out.stdout == "Partial answer\n"
        assert re.fullmatch(SPINNER + re.escape("thread: %s\n" % CHURN + error), out.stderr), out
    else:
        assert (out.stdout, out.stderr) == ("", error), out


def test_stream_ending_without_a_terminal_event_is_interrupted(cli, fake):
    fake.stream(steps=[delta("so far")])
    out = cli("ivra", "run", "--thread", CHURN, "go")
    assert (out.status, out.stdout) == (1, "so far\n"), out
    assert out.stderr.endswith("thread: %s\nError: Ivra stream ended unexpectedly: " % CHURN
                               + "GET /api/v1/ivra/threads/%s/updates ended before terminal event\n" % CHURN), out


def test_broken_connection_fails_the_turn_after_the_text_that_arrived(cli, fake):
    # A failed turn, unlike an interrupted reply, ends at once: no newline, no thread line.
    fake.stream(steps=[delta("so far"), {"drop": True}], times=0)
    out = cli("ivra", "run", "--thread", CHURN, "go")
    assert (out.status, out.stdout) == (1, "so far"), out
    assert re.fullmatch(SPINNER + re.escape("Error: SSE stream error: ") + ".*\n", out.stderr), out


def test_busy_thread_is_stopped_and_the_message_sent_again(cli, fake):
    fake.ivra(busy={CHURN: 1})
    out = cli("ivra", "run", "--thread", CHURN, "again")
    assert (out.status, out.stdout) == (0, "You said: again\n"), out
    base = "/api/v1/ivra/threads/" + CHURN
    assert [(m, p) for m, p, _ in api_calls(fake)] == [
        ("POST", base + "/messages"), ("POST", base + "/stop"), ("POST", base + "/messages"),
        ("GET", base + "/updates")]


def test_failure_before_any_text_leaves_stdout_empty(cli, fake):
    fake.script(method="POST", path="/api/v1/ivra/threads", status=422, json={"detail": "prompt rejected"})
    out = cli("ivra", "run", "hi")
    assert (out.status, out.stdout) == (1, ""), out
    assert re.fullmatch(SPINNER + re.escape("Error: API error (HTTP 422): prompt rejected\n"), out.stderr), out


def test_resume_continues_the_most_recent_and_fails_without_any(cli, fake):
    out = cli("ivra", "run", "more", "--resume", "-o", "json")
    assert out.status == 0, out
    calls = [(m, p) for m, p, _ in api_calls(fake)]
    assert calls[:2] == [("GET", "/api/v1/ivra/threads?limit=1"), ("POST", "/api/v1/ivra/threads/%s/messages" % CHURN)]

    fake.set_data(ivra_threads=[])
    fake.clear_requests()
    none = cli("ivra", "run", "more", "--resume")
    assert (none.status, none.stdout) == (1, ""), none
    assert none.stderr == "Error: no conversation found with title '(most recent)'\n"
    assert [m for m, _, _ in api_calls(fake)] == ["GET"], "no prompt is sent"


@pytest.mark.parametrize("args", [["--resume", "--conversation", "C"], ["--thread", "T", "--resume"],
                                  ["--thread", "T", "--conversation", "C"]])
def test_thread_options_exclude_each_other(cli, fake, args):
    out = cli("ivra", "run", "hi", *args)
    assert out.status == 2 and "cannot be used with" in out.stderr, out
    assert api_calls(fake) == []


# -- the conversation picker

TWINS = [{"id": "w-1", "title": "Weekly report", "updated_at": "2025-06-01T00:00:00Z"},
         {"id": "w-2", "title": "Weekly report (draft)", "updated_at": "2025-06-02T00:00:00Z"}]
PICKER = ("Multiple conversations match 'weekly'. Pick one (or Ctrl+C to cancel):\n\n"
          "  1) Weekly report (w-1)\n  2) Weekly report (draft) (w-2)\n\n> ")


def test_picker_off_a_terminal_is_an_error(cli, fake):
    fake.set_data(ivra_threads=TWINS)
    out = cli("ivra", "run", "hi", "--conversation", "weekly", input="1\n")
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: multiple conversations match 'weekly', use --id to disambiguate\n"
    assert not [p for m, p, _ in api_calls(fake) if m == "POST"]


def on_terminal(program, env, args, typed):
    """Runs the program with a pseudo-terminal as standard input and types into it."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen([program, *args], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env)
        os.close(slave)
        os.write(master, typed.encode("utf-8"))
        out, err = proc.communicate(timeout=60)
        return proc.returncode, out.decode("utf-8"), err.decode("utf-8")
    finally:
        os.close(master)


@pytest.mark.parametrize("typed, status, chosen, error", [
    ("2\n", 0, "w-2", None),
    ("  +1 \n", 0, "w-1", None),
    ("3\n", 1, None, "selection out of range"),
    ("0\n", 1, None, "selection out of range"),
    ("two\n", 1, None, "invalid selection"),
    ("\x04", 1, None, "invalid selection"),  # end of input
])
def test_picker_on_a_terminal(program, env, fake, typed, status, chosen, error):
    fake.set_data(ivra_threads=TWINS)
    code, out, err = on_terminal(program, env, ["ivra", "run", "hi", "--conversation", "weekly", "-o", "json"], typed)
    assert code == status, (out, err)
    if chosen:
        assert err == PICKER
        assert ("POST", "/api/v1/ivra/threads/%s/messages" % chosen) in [(m, p) for m, p, _ in api_calls(fake)]
    else:
        assert (out, err) == ("", PICKER + "Error: %s\n" % error)
        assert not [p for m, p, _ in api_calls(fake) if m == "POST"]


# -- listings


def test_provider_list_text_and_json(cli, fake):
    out = cli("ivra", "provider", "list")
    assert (out.status, out.stderr) == (0, ""), out
    providers = fake.data()["ivra_providers"]
    assert out.stdout == table(["NAME", "ID", "DEFAULT MODEL", "MODELS"],
                               [[p["name"], p["id"], p["default_model"], str(len(p["models"]))] for p in providers])
    js = cli("ivra", "provider", "list", "-o", "json")
    assert js.stdout == pretty(providers)


def test_model_list_text_json_and_provider_filter(cli, fake):
    providers = fake.data()["ivra_providers"]
    out = cli("ivra", "model", "list")
    assert out.stdout == table(["ID", "PROVIDER", "NAME"],
                               [[m["id"], p["name"], m["name"]] for p in providers for m in p["models"]]), out
    js = cli("ivra", "model", "list", "--provider", "heron AI", "-o", "json")
    assert js.stdout == pretty([{"model": m["id"], "name": m["name"], "provider": "heron"}
                                for m in providers[0]["models"]]), js
    missing = cli("ivra", "model", "list", "--provider", "Nobody")
    assert (missing.status, missing.stderr) == (1, "Error: no provider found matching 'Nobody'\n"), missing


@pytest.mark.parametrize("command", [["provider", "list"], ["model", "list"]])
def test_no_providers(cli, fake, command):
    fake.set_data(ivra_providers=[])
    text = cli("ivra", *command)
    assert (text.status, text.stdout, text.stderr) == (0, "", "No results.\n"), text
    js = cli("ivra", *command, "-o", "json")
    assert (js.status, js.stdout, js.stderr) == (0, "[]\n", ""), js


def test_conversation_list(cli, fake):
    out = cli("ivra", "conversation", "list")
    assert out.status == 0, out
    assert out.stdout == table(["TITLE", "ID", "UPDATED"], [
        ["Why did churn_features fail?", CHURN, "2025-06-03T09:12:44Z"],
        ["Invoice rounding fix", INVOICE, "2025-06-02T16:50:02Z"],
        ["-", UNTITLED, "2025-05-30T08:00:00Z"]])
    assert out.stderr == "Showing 3/3 conversations\n"
    assert api_calls(fake) == [("GET", "/api/v1/ivra/threads?offset=0&limit=40", None)]

    js = cli("ivra", "conversation", "list", "--limit", "1", "--offset", "1", "-o", "json")
    assert (js.status, js.stderr) == (0, ""), js
    assert js.stdout == pretty({"threads": [{"id": INVOICE, "title": "Invoice rounding fix",
                                             "updated_at": "2025-06-02T16:50:02Z"}], "total": 3})


# -- conversation get


def test_conversation_get_block_and_messages(cli, fake):
    threads = fake.data()["ivra_threads"]
    threads[1]["messages"] = [
        {"role": "system", "content": "hidden"},
        {"role": "user", "content": "How should billing-dev round?"},
        {"role": "assistant", "type": "function_call", "content": "call"},
        {"type": "function_call_output", "content": "out"},
        {"role": "tool", "content": "tool text"},
        {"role": "assistant", "content": [{"type": "output_text", "text": "Half to even."}]},
        {"role": "assistant", "content": ""},
        {"content": "who said this?\x1b[2J"},
    ]
    fake.set_data(ivra_threads=threads)
    out = cli("ivra", "conversation", "get", "invoice")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout == ("ID:       %s\nTitle:    Invoice rounding fix\nUpdated:  2025-06-02T16:50:02Z\n"
                          "Tokens:   942\n\n"
                          "user> How should billing-dev round?\n\n"
                          "assistant> Half to even.\n\n"
                          "unknown> who said this?\ufffd[2J\n\n" % INVOICE)
    # A title: the identifier lookup misses, the title search finds it, then the conversation is read.
    assert [p for _, p, _ in api_calls(fake)] == [
        "/api/v1/ivra/threads/invoice", "/api/v1/ivra/threads?title=invoice", "/api/v1/ivra/threads/" + INVOICE]

    fake.clear_requests()
    js = cli("ivra", "conversation", "get", UNTITLED, "--id", "-o", "json")
    assert js.stdout == pretty({"id": UNTITLED, "title": None, "updated_at": "2025-05-30T08:00:00Z", "messages": []})
    assert len(api_calls(fake)) == 1
    text = cli("ivra", "conversation", "get", UNTITLED, "--id")
    assert text.stdout == "ID:       %s\nTitle:    -\nUpdated:  2025-05-30T08:00:00Z\n\n" % UNTITLED


def test_tui_without_a_terminal_fails_before_the_screen_opens(cli, fake):
    # Standard input is not a terminal: the chat says so, and nothing of the
    # screen (no escape sequence) reaches either stream.
    out = cli("ivra", "tui")
    expected = "Error: the terminal chat needs a terminal: standard input is not a terminal\n"
    assert (out.status, out.stdout, out.stderr) == (1, "", expected), out


@pytest.mark.parametrize("renderer, reason", [
    (None, "cannot open shared object file: No such file or directory"),
    (b"not a shared object\n" * 8, "invalid ELF header"),
    ("core.abi3.so", "undefined symbol: elvora_render_markdown_v1"),  # a stale or foreign object
], ids=["missing", "not-an-object", "no-entry"])
def test_tui_without_its_markdown_renderer_fails_before_the_screen_opens(tmp_path, env, renderer, reason):
    # A copy of the installed package whose renderer, the shared object the
    # chat loads beside the module, is missing or broken.
    import elvora_tools
    package = tmp_path / "elvora_tools"
    shutil.copytree(os.path.dirname(elvora_tools.__file__), package, ignore=shutil.ignore_patterns("__pycache__"))
    target = package / "_chat_markdown.so"
    target.unlink()
    if isinstance(renderer, bytes):
        target.write_bytes(renderer)
    elif renderer is not None:
        shutil.copyfile(package / renderer, target)
    code = ("import sys; sys.path.insert(0, %r); sys.argv[0] = 'elvora-tools'; "
            "from elvora_tools.__main__ import main; sys.exit(main())" % str(tmp_path))
    proc = subprocess.run([sys.executable, "-I", "-c", code, "ivra", "tui"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    expected = "Error: cannot load the chat's Markdown renderer: %s: %s\n" % (target, reason)
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (1, b"", expected)
