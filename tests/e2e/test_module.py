"""The installed extension module `elvora_tools.core` and the console script
around `run_cli`. Calls that end the process run in a child interpreter."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from e2e_support import clean_environ, missing_config


@pytest.fixture
def module():
    import elvora_tools.core
    return elvora_tools.core


@pytest.fixture
def no_config(monkeypatch):
    for name in ("ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"):
        monkeypatch.delenv(name, raising=False)


def python(code, env, timeout=60, **kw):
    """Runs code in a child interpreter; returns (status, stdout, stderr)."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, **kw)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


# -- the module


def test_module_attributes(module):
    assert module.__version__ == "1.5.0"
    assert module.__file__.endswith("core.abi3.so")
    assert type(module.run_cli).__name__ == "builtin_function_or_method"
    assert module.run_cli.__text_signature__ == "(argv)"
    assert module.run_cli.__doc__ is None


def test_importing_the_package_does_not_load_the_extension():
    status, out, err = python("""
        import sys, elvora_tools
        print("elvora_tools.core" in sys.modules)
    """, clean_environ())
    assert (status, out) == (0, "False\n"), err


def test_importing_the_module_loads_none_of_the_chats_libraries():
    """The chat's Markdown parser, its highlighter and the shared C++ runtime
    that the highlighter needs cost every command start-up time: they come
    only with the chat."""
    status, out, err = python("""
        import elvora_tools.core
        with open("/proc/self/maps", encoding="utf-8") as f:
            print("\\n".join(sorted({line.split()[-1] for line in f if "/" in line})))
    """, clean_environ())
    assert status == 0, err
    loaded = [os.path.basename(path) for path in out.split()]
    assert any(name.startswith("libcurl") for name in loaded), loaded  # the mappings are really listed
    chat_only = ("libcmark-gfm", "libsource-highlight", "libstdc++", "libboost", "_chat_markdown")
    assert [name for name in loaded if name.startswith(chat_only)] == []


@pytest.mark.parametrize("argv", [
    "elvora-tools",               # a lone str is never split into characters
    ["elvora-tools", 3],
    ("elvora-tools", b"workspace"),
    42,
    None,
    {"elvora-tools": 1},
    {"elvora-tools"},
])
def test_argv_must_be_a_sequence_of_str(module, argv):
    with pytest.raises(TypeError) as caught:
        module.run_cli(argv)
    assert str(caught.value).startswith("argument 'argv': "), caught.value


def test_argument_binding_errors(module):
    with pytest.raises(TypeError):
        module.run_cli()
    with pytest.raises(TypeError):
        module.run_cli(["elvora-tools"], ["again"])
    with pytest.raises(TypeError):
        module.run_cli(args=["elvora-tools"])


def test_iteration_errors_pass_unchanged(module):
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise ZeroDivisionError("from the sequence")

    with pytest.raises(ZeroDivisionError, match="from the sequence"):
        module.run_cli(Broken())


def test_lone_surrogate_raises_the_encoding_error(module):
    # U+D800 never stands for a byte the system gave (escapes are U+DC80 to U+DCFF).
    with pytest.raises(UnicodeEncodeError):
        module.run_cli(["elvora-tools", "\ud800"])


@pytest.mark.parametrize("bad", [
    ["elvora-tools", 3],
    ["elvora-tools", "\ud800"],
])
def test_a_conversion_failing_halfway_keeps_every_reference(module, bad):
    word = "".join(["work", "space"])  # an object of this test's own
    argv = [bad[0], word, bad[1]]
    counts = (sys.getrefcount(word), sys.getrefcount(argv))
    for _ in range(3):
        with pytest.raises((TypeError, UnicodeEncodeError)):
            module.run_cli(argv)
    assert (sys.getrefcount(word), sys.getrefcount(argv)) == counts


def test_failed_command_raises_runtime_error_with_the_outermost_message(module, no_config):
    with pytest.raises(RuntimeError) as caught:
        module.run_cli(["elvora-tools", "workspace", "list"])
    assert caught.value.args == (missing_config("service_account_id"),)


def test_list_and_tuple_and_keyword_are_alike(module, capfd):
    outputs = []
    for call in (lambda: module.run_cli(["elvora-tools"]), lambda: module.run_cli(("elvora-tools",)),
                 lambda: module.run_cli(argv=["elvora-tools"])):
        assert call() is None
        outputs.append(capfd.readouterr())
    assert outputs[0].out and "CLI for the Elvora Instance web API" in outputs[0].out
    assert outputs[0] == outputs[1] == outputs[2]


@pytest.mark.parametrize("args, status, stream, expected", [
    (["--version"], 0, "out", "elvora-tools 1.5.0\n"),
    (["-h"], 0, "out", "CLI for the Elvora Instance web API"),
    (["workspace", "frobnicate"], 2, "err", "frobnicate"),
])
def test_process_ending_requests_flush_and_never_return(args, status, stream, expected):
    code, out, err = python("""
        import sys
        from elvora_tools.core import run_cli
        print("before")
        print("before on stderr", file=sys.stderr)
        run_cli(["elvora-tools"] + %r)
        print("returned")
    """ % (args,), clean_environ())
    assert code == status, err
    assert "returned" not in out
    text = out if stream == "out" else err
    assert text.startswith("before\n" if stream == "out" else "before on stderr\n"), (out, err)
    assert expected in text


def test_process_ends_at_once_despite_live_threads():
    started = time.monotonic()
    code, out, err = python("""
        import threading, time
        from elvora_tools.core import run_cli
        threading.Thread(target=time.sleep, args=(60,)).start()  # not a daemon
        run_cli(["elvora-tools", "--version"])
    """, clean_environ())
    assert (code, out) == (0, "elvora-tools 1.5.0\n"), err
    assert time.monotonic() - started < 30


def test_output_order_around_a_successful_call(fake, env):
    code, out, err = python("""
        from elvora_tools.core import run_cli
        print("before")
        run_cli(["elvora-tools", "profile", "list", "--project", "Billing Pipeline", "--git-branch", "main"])
        print("after")
    """, env)
    assert (code, err) == (0, ""), err
    assert out == "before\nPROFILE\ndefault\nsmall\nlarge-memory\nafter\n"


def test_the_interpreter_lock_is_released_while_a_command_runs(fake, env):
    fake.script(method="GET", path="/api/v1/environments", delay=1.5, json=[])
    code, out, err = python("""
        import threading, time
        from elvora_tools.core import run_cli
        done = threading.Event()
        def command():
            run_cli(["elvora-tools", "environment", "list"])
            done.set()
        threading.Thread(target=command).start()
        ticks = 0
        while not done.is_set():
            ticks += 1
            time.sleep(0.01)
        print(ticks)
    """, env)
    assert code == 0, err
    assert int(out) >= 50, "the main thread was blocked while run_cli ran"


# -- the console script


def test_console_script_error_is_one_message_without_traceback(program):
    proc = subprocess.run([program, "workspace", "list"], env=clean_environ(), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert proc.stderr.decode() == "Error: %s\n" % missing_config("service_account_id")


@pytest.mark.parametrize("words, expected", [
    ([b"--service-account-key", b"x\xff", b"workspace", b"list"],
     "error: --service-account-key <SERVICE_ACCOUNT_KEY>: invalid UTF-8 was detected\n"),
    ([b"workspace", b"get", b"\xfftitle"], "error: <TITLE>: invalid UTF-8 was detected\n"),
])
def test_arguments_that_are_not_utf8_are_a_parse_error(program, words, expected):
    proc = subprocess.run([program.encode()] + words, env=clean_environ(), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    assert proc.returncode == 2, proc.stderr
    assert proc.stdout == b""
    assert proc.stderr.decode().startswith(expected), proc.stderr


def test_ctrl_c_ends_a_running_command(program, fake, env):
    fake.script(method="GET", path="/api/v1/runtimes", delay=30, json=[])
    proc = subprocess.Popen([program, "workspace", "list"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not any(r["path"].startswith("/api/v1/runtimes") for r in fake.requests()):
        assert time.monotonic() < deadline, "the command never reached the server"
        time.sleep(0.05)
    started = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == -signal.SIGINT, err
    assert time.monotonic() - started < 5
    assert b"Traceback" not in err and b"KeyboardInterrupt" not in err


def test_module_entry_shows_the_program_name():
    proc = subprocess.run([sys.executable, "-m", "elvora_tools", "-h"], env=clean_environ(),
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    out = proc.stdout.decode()
    assert proc.returncode == 0, proc.stderr
    assert "elvora-tools" in out and "__main__" not in out
