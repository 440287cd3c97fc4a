"""`ivra tui` in a real terminal: the chat runs in a tmux pane against the fake
instance; keys go in through send-keys, the screen comes back through
capture-pane. Each test has its own tmux server, HOME and pane.

After the program ends, the pane's shell records the exit status and the
terminal modes (stty) and stays alive, so tmux can still tell whether the
alternate screen, the mouse modes and the cursor were put back."""

import json
import os
import re
import shlex
import shutil
import subprocess
import termios
import time

import pytest

from e2e_support import api_calls

TMUX = shutil.which("tmux")
WAIT = 20.0  # seconds a screen may take to show what a test waits for
WIDTH, HEIGHT = 100, 32

CHURN = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50"
DONE = {"event": "thread.done", "data": {}}
TOOL_CALL = {"event": "response.output_item.added",
             "data": {"item": {"type": "function_call", "call_id": "c1", "name": "list_flows",
                               "arguments": "{\"workspace\": \"w\", \"all\": true}"}}}
TOOL_OUTPUT = {"event": "response.run_item_stream_event.tool_call_output_item",
               "data": {"call_id": "c1", "output": "[\"etl\"]"}}
SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def colour_codes(screen):
    """The SGR sequences that set a colour other than the default one."""
    found = []
    for params in SGR.findall(screen):
        numbers = [int(p) for p in re.split("[;:]", params) if p]
        if any(30 <= n <= 38 or 40 <= n <= 48 or 90 <= n <= 107 for n in numbers):
            found.append(params)
    return found


def delta(text):
    return {"event": "response.output_text.delta", "data": {"delta": text}}


@pytest.fixture(scope="session", autouse=True)
def _tmux_present():
    if TMUX is None:
        pytest.fail("tmux is not installed: run scripts/install-deps", pytrace=False)


class Pane:
    """One `elvora-tools ivra tui` run in a detached tmux session."""

    def __init__(self, workdir, program, env, args=(), width=WIDTH, height=HEIGHT, job_control=False):
        self.workdir = str(workdir)
        self.socket = os.path.join(self.workdir, "tmux.sock")
        self.status_file = os.path.join(self.workdir, "status")
        self.stdout_file = os.path.join(self.workdir, "stdout")
        self.stty_file = os.path.join(self.workdir, "stty")
        self.stopped_file = os.path.join(self.workdir, "stopped")
        self.resume_file = os.path.join(self.workdir, "resume")
        for f in (self.status_file, self.stdout_file, self.stty_file, self.stopped_file, self.resume_file):
            if os.path.exists(f):
                os.remove(f)
        exports = "".join("export %s=%s\n" % (k, shlex.quote(v)) for k, v in env.items())
        command = " ".join(shlex.quote(a) for a in [program, "ivra", "tui", *args])
        script = os.path.join(self.workdir, "run.sh")
        # With job control the chat is a job of its own, as under an
        # interactive shell: a stop returns to the script, which records it and
        # puts the job back in the foreground (fg) once resume() is called.
        stop_and_fg = ("echo $? >%s.tmp && mv %s.tmp %s\n" % ((shlex.quote(self.stopped_file),) * 3) +
                       "while [ ! -e %s ]; do sleep 0.05; done\n" % shlex.quote(self.resume_file) +
                       "fg >/dev/null\n")
        with open(script, "w", encoding="utf-8") as f:
            f.write("unset TMUX\n" + exports + ("set -m\n" if job_control else "") +
                    "%s >%s\n" % (command, shlex.quote(self.stdout_file)) +
                    (stop_and_fg if job_control else "") +
                    "echo $? >%s.tmp && mv %s.tmp %s\n" % ((shlex.quote(self.status_file),) * 3) +
                    "stty -a >%s\n" % shlex.quote(self.stty_file) +
                    "exec sleep 600\n")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "chat", "-x", str(width), "-y", str(height),
                  "-c", self.workdir, "sh " + shlex.quote(script))
        # Applications may set tmux's buffers through OSC 52 (the /copy test).
        self.tmux("set-option", "-s", "set-clipboard", "on")

    def tmux(self, *args, check=True):
        return subprocess.run([TMUX, "-S", self.socket, *args], check=check, capture_output=True,
                              text=True, timeout=30).stdout

    def close(self):
        self.tmux("kill-server", check=False)

    # -- input

    def type(self, text):
        self.tmux("send-keys", "-t", "chat", "-l", text)

    def keys(self, *names):
        for name in names:
            self.tmux("send-keys", "-t", "chat", name)

    def send(self, text):
        """Types a line and presses Enter."""
        self.type(text)
        self.keys("Enter")

    def paste(self, text):
        self.tmux("set-buffer", "-b", "paste", text)
        self.tmux("paste-buffer", "-p", "-b", "paste", "-t", "chat")

    # -- output

    def screen(self, escapes=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else []), "-t", "chat")

    def rows(self):
        screen = self.screen()
        return [r.rstrip() for r in (screen[:-1] if screen.endswith("\n") else screen).split("\n")]

    def value(self, fmt):
        return self.tmux("display-message", "-p", "-t", "chat", fmt).strip()

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT
        while True:
            screen = self.screen()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                pytest.fail("waited %s s for %s; the screen:\n%s" % (WAIT, what, screen))
            time.sleep(0.05)

    def wait_text(self, text):
        return self.wait_for(lambda s: text in s, repr(text))

    def wait_exit(self):
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.status_file) or not os.path.exists(self.stty_file):
            if time.monotonic() > deadline:
                pytest.fail("the chat did not end; the screen:\n%s" % self.screen())
            time.sleep(0.05)
        time.sleep(0.1)  # stty has written its whole line
        with open(self.status_file, encoding="utf-8") as f:
            return int(f.read())

    def wait_stopped(self):
        """The status the shell saw when the chat job stopped (job control panes)."""
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.stopped_file):
            if time.monotonic() > deadline:
                pytest.fail("the chat did not stop; the screen:\n%s" % self.screen())
            time.sleep(0.05)
        with open(self.stopped_file, encoding="utf-8") as f:
            return int(f.read())

    def resume(self):
        """The shell brings the stopped chat back to the foreground (fg)."""
        with open(self.resume_file, "w", encoding="utf-8"):
            pass

    def tty_modes(self):
        """The local modes (termios lflag) of the pane's terminal, read from outside."""
        fd = os.open(self.value("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)

    def stdout(self):
        with open(self.stdout_file, "rb") as f:
            return f.read()

    def footer(self):
        return self.rows()[-1]


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return path


@pytest.fixture
def open_chat(tmp_path, program, env, home):
    panes = []

    def start(*args, extra_env=None, width=WIDTH, height=HEIGHT, workdir=None, job_control=False):
        run_env = {k: v for k, v in env.items() if k != "NO_COLOR"}
        run_env.update({"HOME": str(home), "LANG": "C.UTF-8", **(extra_env or {})})
        wd = workdir or tmp_path / ("pane%d" % len(panes))
        wd.mkdir(exist_ok=True)
        pane = Pane(wd, program, run_env, args, width, height, job_control)
        panes.append(pane)
        pane.wait_text("INSERT")
        return pane

    yield start
    for p in panes:
        p.close()


def assert_terminal_restored(pane):
    """Cooked mode with echo, the normal screen, no mouse or paste modes, the cursor shown."""
    with open(pane.stty_file, encoding="utf-8") as f:
        modes = f.read().split()
    for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
        assert mode in modes, (mode, modes)
    assert pane.value("#{alternate_on}") == "0"
    assert pane.value("#{cursor_flag}") == "1"
    for flag in ("mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag"):
        assert pane.value("#{%s}" % flag) == "0", flag
    assert pane.stdout() == b""


# -- start and end


def test_banner_and_ctrl_c_leaves_the_terminal_as_it_was(open_chat):
    pane = open_chat()
    rows = pane.rows()
    assert "\u26a0  EXPERIMENTAL  \u26a0" in pane.screen()
    notice = next(r for r in rows if "EXPERIMENTAL" in r)
    assert notice.index("\u26a0") == (WIDTH - 18) // 2  # centred
    assert any("type /help for commands" in r for r in rows)
    assert rows[-4] == "\u2500" * WIDTH and rows[-2] == "\u2500" * WIDTH
    assert rows[-3] == " \u276f"
    assert rows[-1].startswith(" INSERT")
    assert pane.value("#{alternate_on}") == "1"
    assert (pane.value("#{cursor_x}"), pane.value("#{cursor_y}")) == ("3", str(HEIGHT - 3))
    pane.keys("C-c")
    assert pane.wait_exit() == 0
    assert_terminal_restored(pane)


# -- replies


def test_prompt_and_streamed_reply_with_a_table_code_and_an_alert(open_chat, fake):
    reply = ("Here are the **runs**:\n\n| Flow | Status |\n|---|---|\n| etl | ok |\n| sync | failed |\n\n"
             "```python\nprint('hi')\n```\n\n> [!WARNING]\n> Runs older than 30 days are archived.\n")
    fake.stream(steps=[delta(reply[i:i + 25]) for i in range(0, len(reply), 25)] + [DONE])
    pane = open_chat()
    pane.send("show the runs")
    screen = pane.wait_text("Runs older than 30 days are archived.")
    rows = pane.rows()
    assert "  you" in rows and "  show the runs" in rows and "  ivra" in rows
    assert "  Here are the runs:" in rows
    assert "  Flow \u2502 Status" in rows
    assert "  " + "\u2500" * 5 + "\u253c" + "\u2500" * 7 in rows
    assert "  sync \u2502 failed" in rows
    assert "  \u256d\u2500 python \u2500" in rows and "  \u2502 print('hi')" in rows and "  \u2570\u2500\u2500" in rows
    assert "  \u2502 WARNING" in rows
    assert "```" not in screen and "[!WARNING]" not in screen
    # The highlighter coloured the code: the string in the theme's green.
    assert "\x1b[38;2;153;204;153m'hi'" in pane.screen(escapes=True)
    pane.wait_for(lambda s: s.rstrip("\n").split("\n")[-1].endswith("   2 messages"), "the reply counted in the footer")


def test_tool_call_collapsed_and_expanded(open_chat, fake):
    fake.stream(steps=[delta("Looking. "), TOOL_CALL, TOOL_OUTPUT, delta("Found one flow."), DONE])
    pane = open_chat()
    pane.send("which flows?")
    pane.wait_text("Found one flow.")
    rows = pane.rows()
    assert "  \u2699 list_flows" in rows
    assert "  \u2192 [\"etl\"]  Ctrl+o to expand" in rows
    pane.keys("C-o")
    pane.wait_text("Ctrl+o to collapse")
    rows = pane.rows()
    i = rows.index("  \u256d\u2500 arguments \u2500")
    assert rows[i:i + 6] == ["  \u256d\u2500 arguments \u2500", "  \u2502 {", "  \u2502   \"all\": true,",
                             "  \u2502   \"workspace\": \"w\"", "  \u2502 }", "  \u2570\u2500\u2500"]


def test_esc_cancels_and_the_fake_instance_sees_a_stop(open_chat, fake):
    fake.stream(steps=[delta("Partial answer"), {"hold": True}])
    pane = open_chat()
    pane.send("a long question")
    pane.wait_text("Partial answer")
    pane.keys("Escape")
    pane.wait_text("Cancelled")
    deadline = time.monotonic() + WAIT
    while not fake.ivra_state()["stop_calls"]:
        assert time.monotonic() < deadline, fake.ivra_state()
        time.sleep(0.05)
    assert "  Partial answer" in pane.rows()  # what came stays
    pane.wait_for(lambda s: "Elvoraing" not in s and "Stopping" not in s, "the reply to end")


def test_ctrl_c_twice_during_a_stop_exits_0(open_chat, fake):
    fake.ivra(stopping_answers=1000)
    fake.stream(steps=[delta("Working on it"), {"hold": True}])
    pane = open_chat()
    pane.send("do something slow")
    pane.wait_text("Working on it")
    pane.keys("C-c")
    pane.wait_text("Stopping...")
    assert pane.footer().startswith(" STOPPING")
    pane.keys("C-c")
    assert pane.wait_exit() == 0
    assert_terminal_restored(pane)


def test_reply_with_escape_sequences_leaves_the_screen_intact(open_chat, fake):
    fake.stream(steps=[delta("before \x1b[2J\x1b[H\x1b[31mred\x1b]0;owned\x07\x1b[?1049l after"), DONE])
    pane = open_chat()
    pane.send("say something odd")
    pane.wait_text("after")
    rows = pane.rows()
    assert "  you" in rows and "  say something odd" in rows
    assert any(r.startswith("  before \u241b[2J\u241b[H\u241b[31mred\u241b]0;owned\u2407\u241b[?1049l after")
               for r in rows), rows
    assert rows[-4] == "\u2500" * WIDTH and rows[-1].startswith(" INSERT")
    assert pane.value("#{alternate_on}") == "1"
    assert pane.value("#{pane_title}") != "owned"


# -- slash commands


def test_each_slash_command(open_chat, fake):
    pane = open_chat()
    pane.send("/help")
    pane.wait_text("  Ctrl+C        Cancel stream / Exit")
    rows = pane.rows()
    i = rows.index("  Commands:")
    assert rows[i + 1:i + 3] == ["    /emacs        Switch to Emacs keybindings",
                                 "    /vim          Switch to Vi keybindings (default)"]
    assert "    /quit, /exit  Exit" in rows and "  Keys:" in rows

    pane.send("/timestamps")
    pane.wait_text("Timestamps on")
    assert any(r == "  just now" for r in pane.rows())  # an Info entry's header holds only its age
    pane.send("/timestamps")
    pane.wait_text("Timestamps off")

    pane.send("/emacs")
    pane.wait_text("Emacs mode")
    assert pane.footer().startswith(" emacs")

    pane.send("/vi")
    pane.wait_text("Vi mode")
    pane.wait_for(lambda s: s.rstrip("\n").split("\n")[-1].startswith(" NORMAL"), "the NORMAL label")
    assert pane.rows()[-3] == " \u2502"
    pane.keys("i")
    pane.wait_for(lambda s: s.rstrip("\n").split("\n")[-1].startswith(" INSERT"), "insert mode")

    pane.send("/copy")
    pane.wait_text("No Ivra message to copy")

    pane.send("/Clear")
    pane.wait_text("Unknown command: /Clear")

    pane.send("/clear extra words")
    pane.wait_for(lambda s: "Thread cleared" in s and "Unknown command" not in s, "the chat cleared")

    pane.send("/vim")
    pane.wait_text("Vi mode")
    pane.keys("i")
    pane.send("/quit")
    assert pane.wait_exit() == 0
    assert_terminal_restored(pane)


@pytest.mark.parametrize("command", ["/exit", "/q"])
def test_the_other_quit_commands(open_chat, command):
    pane = open_chat()
    pane.send(command)
    assert pane.wait_exit() == 0


def test_tab_completion_popup(open_chat):
    pane = open_chat()
    pane.type("/t")
    pane.wait_text("  /timestamps\n")
    pane.keys("Tab")
    pane.wait_for(lambda s: s.split("\n")[HEIGHT - 3].rstrip() == " \u276f /timestamps", "the completed input")


def test_copy_reaches_the_tmux_buffer_through_osc_52(open_chat, fake):
    fake.stream(steps=[delta("Copy **me**, please: \u00fcn\u00efc\u00f6d\u00e9"), DONE])
    pane = open_chat()
    pane.send("give me text")
    pane.wait_text("Copy me, please")
    pane.wait_for(lambda s: "Elvoraing" not in s, "the reply to end")
    pane.send("/copy")
    pane.wait_text("Copied to clipboard")
    deadline = time.monotonic() + WAIT
    while True:
        buffer = pane.tmux("show-buffer", check=False)
        if buffer == "Copy **me**, please: \u00fcn\u00efc\u00f6d\u00e9":
            break
        assert time.monotonic() < deadline, repr(buffer)
        time.sleep(0.05)


# -- history and conversations


def test_history_is_recalled_in_the_next_run(open_chat, home, tmp_path):
    first = open_chat(workdir=tmp_path / "first")
    first.send("remember this prompt")
    first.wait_text("You said: remember this prompt")
    first.send("/quit")
    assert first.wait_exit() == 0
    with open(home / ".elvora-tools" / "history", encoding="utf-8") as f:
        assert f.read() == "remember this prompt\n"

    second = open_chat(workdir=tmp_path / "second")
    second.keys("Up")
    second.wait_for(lambda s: s.split("\n")[HEIGHT - 3].rstrip() == " \u276f remember this prompt", "the recalled prompt")


def test_a_history_path_that_is_a_fifo_is_no_history(open_chat, home):
    folder = home / ".elvora-tools"
    folder.mkdir()
    os.mkfifo(folder / "history")
    reader = os.open(folder / "history", os.O_RDONLY | os.O_NONBLOCK)  # a write would land here
    try:
        pane = open_chat()  # the start does not wait on the FIFO
        pane.send("a prompt")
        pane.wait_text("You said: a prompt")
        assert "history" not in pane.screen().lower(), "nothing is said about it"
        pane.send("/quit")
        assert pane.wait_exit() == 0
        try:
            written = os.read(reader, 100)
        except BlockingIOError:
            written = b""
        assert written == b"", "nothing was written to it"
    finally:
        os.close(reader)


@pytest.mark.parametrize("value", ["", "relative/home"])
def test_an_empty_or_relative_home_keeps_no_history(open_chat, tmp_path, value):
    workdir = tmp_path / "workdir"
    pane = open_chat(extra_env={"HOME": value}, workdir=workdir)
    pane.send("a prompt")
    pane.wait_text("You said: a prompt")
    pane.send("/quit")
    assert pane.wait_exit() == 0
    assert not (workdir / ".elvora-tools").exists()
    assert not (workdir / "relative").exists()


def test_conversation_option_loads_the_thread(open_chat, fake):
    pane = open_chat("--conversation", "Why did churn_features fail?")
    pane.wait_text("'customer_id' in orders.")
    rows = pane.rows()
    assert "  Why did churn_features fail on analytics-prod?" in rows
    assert "  The join_orders task could not find the column 'customer_id' in orders." in rows
    assert " thread:%s " % CHURN[:12] in pane.footer()
    pane.send("and now?")
    pane.wait_text("You said: and now?")
    posts = [(p, b) for m, p, b in api_calls(fake) if m == "POST"]
    assert any(CHURN in p or CHURN in (b or "") for p, b in posts), posts


def test_popup_in_a_short_window_leaves_the_input_line_in_view(open_chat):
    pane = open_chat(width=40, height=10)
    pane.type("/")
    pane.wait_text("  /clear")
    rows = pane.rows()
    # Six rows of messages hold six candidates (over the banner, from the
    # second column on); below them the frame as always.
    assert [r[1:16].rstrip() for r in rows[:6]] == [" /clear", " /copy", " /emacs", " /exit", " /help", " /q"]
    assert rows[6] == "\u2500" * 40 and rows[7] == " \u276f /" and rows[8] == "\u2500" * 40
    assert rows[9].startswith(" INSERT")
    assert (pane.value("#{cursor_x}"), pane.value("#{cursor_y}")) == ("4", "7")


# -- the terminal


def test_resize_redraws_at_the_new_size(open_chat):
    pane = open_chat()
    pane.tmux("resize-window", "-t", "chat", "-x", "60", "-y", "24")
    pane.wait_for(lambda s: s.split("\n")[20].rstrip() == "\u2500" * 60, "the separator at the new width")
    rows = pane.rows()
    notice = next(r for r in rows if "EXPERIMENTAL" in r)
    assert notice.index("\u26a0") == (60 - 18) // 2
    assert rows[23].startswith(" INSERT")


def test_multi_line_bracketed_paste(open_chat, fake):
    pane = open_chat()
    pane.paste("first line\nsecond line")
    pane.wait_for(lambda s: " \u276f first line" in s and "   second line" in s, "both pasted lines")
    rows = pane.rows()
    i = rows.index(" \u276f first line")
    assert rows[i + 1] == "   second line"
    assert rows[i - 1] == "\u2500" * WIDTH and rows[i + 2] == "\u2500" * WIDTH  # the input area grew
    pane.keys("Enter")
    pane.wait_text("You said: first line")
    bodies = [json.loads(b) for m, p, b in api_calls(fake) if m == "POST" and b]
    assert any(b.get("prompt") == "first line\nsecond line" for b in bodies), bodies


def test_a_paste_whose_end_never_comes_ends_after_a_second(open_chat, fake):
    pane = open_chat()
    pane.type("\x1b[200~pasted")  # the start of a paste, and no end
    pane.wait_text("\u276f pasted")  # the paste has ended: its text is on the input line
    # Keys count as keys again: Enter sends the prompt, where inside a paste it
    # would only break the line.
    pane.type(" typed")
    pane.keys("Enter")
    pane.wait_text("You said: pasted typed")
    bodies = [json.loads(b) for m, p, b in api_calls(fake) if m == "POST" and b]
    assert any(b.get("prompt") == "pasted typed" for b in bodies), bodies


def test_no_color_leaves_no_colour_codes(open_chat, fake):
    fake.stream(steps=[delta("# Title\n\n**bold** and `code`\n\n```python\nx = 1\n```\n"), DONE])
    pane = open_chat(extra_env={"NO_COLOR": "1"})
    pane.send("colours?")
    pane.wait_text("bold and")
    screen = pane.screen(escapes=True)
    assert "\x1b[" in screen  # bold and the like still come through
    assert colour_codes(screen) == [], repr(screen)

    coloured = open_chat()
    coloured.send("colours?")
    coloured.wait_text("You said: colours?")
    assert colour_codes(coloured.screen(escapes=True))


# -- every way out puts the terminal back


def chat_pid(pane):
    """The chat program's process: the child of the pane's shell."""
    shell = pane.value("#{pane_pid}")
    deadline = time.monotonic() + WAIT
    while True:
        found = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True).stdout.split()
        if found:
            return int(found[0])
        assert time.monotonic() < deadline, "no chat process under the pane's shell"
        time.sleep(0.05)


# Renders plain lines, and answers "out of memory" for any text that holds
# "fault marker", through the same C interface as the real renderer.
FAILING_RENDERER = r"""
#include <string_view>

#include "tui/render/markdown_boundary.hpp"

extern "C" int elvora_render_markdown_v1(const char* text, std::size_t size, std::uint8_t, int,
                                         const ElvoraLineSink* sink) {
    std::string_view rest(text, size);
    if (rest.find("fault marker") != std::string_view::npos) return ELVORA_RENDER_OUT_OF_MEMORY;
    const ElvoraSpanStyle plain{};
    for (;;) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (sink->begin_line(sink->context, &plain, ELVORA_ALIGN_NONE) != 0 ||
            sink->add_span(sink->context, line.data(), line.size(), &plain) != 0)
            return ELVORA_RENDER_STOPPED;
        if (end == std::string_view::npos) return ELVORA_RENDER_OK;
        rest.remove_prefix(end + 1);
    }
}
"""


@pytest.fixture(scope="session")
def failing_renderer_package(tmp_path_factory):
    """A copy of the installed package whose Markdown renderer fails; the
    program loads the renderer from beside its own module, so the copy's
    console script runs with it (PYTHONPATH names the copy)."""
    import elvora_tools

    installed = os.path.dirname(elvora_tools.__file__)
    root = tmp_path_factory.mktemp("failing-renderer")
    package = root / "elvora_tools"
    shutil.copytree(installed, package, ignore=shutil.ignore_patterns("__pycache__"))
    source = root / "renderer.cpp"
    source.write_text(FAILING_RENDERER, encoding="utf-8")
    compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
    src = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "src")
    subprocess.run([compiler, "-std=c++20", "-shared", "-fPIC", "-I", src, str(source),
                    "-o", str(package / "_chat_markdown.so")], check=True, timeout=300)
    return root


def test_a_failure_inside_the_chat_restores_the_terminal_then_prints_the_error(open_chat, fake,
                                                                               failing_renderer_package):
    # A renderer failure (as running out of memory in a large reply) ends the
    # chat from inside a frame, once the streamed text holds the marker.
    fake.stream(steps=[delta("Partial answer, then the fault marker"), {"hold": True}])
    pane = open_chat(extra_env={"PYTHONPATH": str(failing_renderer_package)})
    pane.send("fail please")
    assert pane.wait_exit() != 0
    assert_terminal_restored(pane)
    pane.wait_text("Error: std::bad_alloc")  # on the normal screen


def test_the_installed_chat_has_no_fault_hook(open_chat, fake):
    # The unit tests' failure hook is built into their own build only.
    fake.stream(steps=[delta("A whole answer, then the fault marker"), DONE])
    pane = open_chat(extra_env={"ELVORA_TUI_FAULT_MARKER": "fault marker"})
    pane.send("fail please")
    pane.wait_text("then the fault marker")
    assert pane.value("#{alternate_on}") == "1", "the chat is still running"


# The requests to end, then some of the other signals whose default action
# ends the process (a crash, ulimit -t, a stray user signal or alarm).
@pytest.mark.parametrize("signal_name", ["INT", "QUIT", "TERM", "HUP", "USR1", "ALRM", "FPE", "XCPU"])
def test_a_signal_from_outside_during_a_reply_restores_the_terminal(open_chat, fake, signal_name):
    fake.stream(steps=[delta("Working on it"), {"hold": True}])
    pane = open_chat()
    pane.send("do something slow")
    pane.wait_text("Working on it")
    assert pane.value("#{cursor_flag}") == "0"  # hidden while the reply streams
    subprocess.run(["kill", "-" + signal_name, str(chat_pid(pane))], check=True)
    assert pane.wait_exit() != 0
    assert_terminal_restored(pane)


def assert_chat_modes_on(pane):
    """Raw mode, the alternate screen and mouse capture."""
    modes = pane.tty_modes()
    assert not modes & (termios.ICANON | termios.ECHO | termios.ISIG), "raw mode"
    assert pane.value("#{alternate_on}") == "1"
    # tmux keeps one tracking mode, the last one set (any-motion), and the encoding.
    for flag in ("mouse_all_flag", "mouse_any_flag", "mouse_sgr_flag"):
        assert pane.value("#{%s}" % flag) == "1", flag


def test_a_stop_gives_the_terminal_back_and_fg_takes_it_again(open_chat, fake):
    pane = open_chat(job_control=True)
    pane.type("draft")
    pane.wait_text("\u276f draft")
    assert_chat_modes_on(pane)
    subprocess.run(["kill", "-TSTP", str(chat_pid(pane))], check=True)
    assert pane.wait_stopped() == 128 + 20  # stopped by SIGTSTP
    # Stopped: the shell has the terminal as it was before the chat.
    modes = pane.tty_modes()
    assert modes & termios.ICANON and modes & termios.ECHO and modes & termios.ISIG, "cooked mode"
    assert pane.value("#{alternate_on}") == "0"
    assert pane.value("#{cursor_flag}") == "1"
    for flag in ("mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag"):
        assert pane.value("#{%s}" % flag) == "0", flag

    pane.resume()
    pane.wait_for(lambda s: "\u276f draft" in s and "EXPERIMENTAL" in s and "Stopped" not in s,
                  "the whole chat drawn again")
    assert_chat_modes_on(pane)
    pane.type(" more")
    pane.wait_text("\u276f draft more")  # keys reach the input line, not the shell
    pane.keys("C-u")
    pane.paste("first line\nsecond line")  # bracketed paste is on again: no Enter
    pane.wait_for(lambda s: " \u276f first line" in s and "   second line" in s, "both pasted lines")
    pane.keys("C-c")
    assert pane.wait_exit() == 0
    assert_terminal_restored(pane)


@pytest.mark.parametrize("which", ["input", "error"])
def test_without_a_terminal_the_chat_says_so_and_writes_nothing_to_the_terminal(program, env, home, which):
    master, slave = os.openpty()
    try:
        run_env = dict(env, HOME=str(home), LANG="C.UTF-8")
        done = subprocess.run([program, "ivra", "tui"], env=run_env, timeout=30,
                              stdin=subprocess.DEVNULL if which == "input" else slave,
                              stdout=subprocess.PIPE,
                              stderr=slave if which == "input" else subprocess.PIPE)
        os.set_blocking(master, False)
        try:
            written = os.read(master, 65536)
        except BlockingIOError:
            written = b""
    finally:
        os.close(master)
        os.close(slave)
    assert done.returncode == 1
    assert done.stdout == b""
    message = "the terminal chat needs a terminal: standard %s is not a terminal" % which
    if which == "input":
        assert message.encode() in written and b"\x1b" not in written, written
    else:
        assert message.encode() in done.stderr and written == b"", (done.stderr, written)


# -- wide and joined characters in the input line


def test_emoji_sequence_then_ctrl_u_leaves_only_the_new_text(open_chat):
    pane = open_chat()
    family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"
    pane.type(family + " family")
    pane.wait_text("family")
    # The family is one cluster of two columns: the cursor stands right after the text.
    assert pane.value("#{cursor_x}") == str(3 + 2 + len(" family"))
    pane.keys("C-u")
    pane.type("abc")
    pane.wait_for(lambda s: s.split("\n")[HEIGHT - 3].rstrip() == " \u276f abc", "exactly the prompt and abc")
    assert (pane.value("#{cursor_x}"), pane.value("#{cursor_y}")) == ("6", str(HEIGHT - 3))


def test_cursor_stands_on_a_wide_character_that_wrapped(open_chat):
    pane = open_chat()
    # 97 columns a row: the wide character does not fit after 96 letters.
    pane.type("a" * 96 + "\u4f60")
    pane.wait_for(lambda s: s.split("\n")[HEIGHT - 3].rstrip() == "   \u4f60", "the character on the second row")
    pane.keys("Left")
    pane.wait_for(lambda s: pane.value("#{cursor_x}") == "3", "the cursor at the start of the second row")
    assert pane.value("#{cursor_y}") == str(HEIGHT - 3)


def test_text_typed_after_a_flag_stays_where_it_is_drawn(open_chat):
    # tmux draws a flag in two columns: the text after it must land in the
    # two cells after the flag, and the next key must not overwrite half of it.
    pane = open_chat()
    flag = "\U0001F1EF\U0001F1F5"
    pane.type(flag + "x")
    pane.wait_text("x")
    pane.type("y")
    pane.wait_text("y")
    prompt_row = str(HEIGHT - 3)
    # The flag takes columns 3 and 4 as tmux counts them, x and y 5 and 6.
    assert pane.rows()[HEIGHT - 3] == " \u276f " + flag + "xy"
    assert (pane.value("#{cursor_x}"), pane.value("#{cursor_y}")) == ("7", prompt_row)
    # The chat's own columns agree: one key left stands on y, then x, then the flag.
    for column in ("6", "5", "3"):
        pane.keys("Left")
        pane.wait_for(lambda s: pane.value("#{cursor_x}") == column, "the cursor at column " + column)
    assert pane.rows()[HEIGHT - 3] == " \u276f " + flag + "xy"
