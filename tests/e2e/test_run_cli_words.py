"""`run_cli` hands its words on as UTF-8 whatever the locale; an undecodable
byte of the process's own arguments stays that byte."""

import subprocess
import sys
import textwrap

import pytest

from e2e_support import enc

C_LOCALE = {"LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"}
UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}


def python(code, env, args=()):
    proc = subprocess.run([sys.executable.encode(), b"-c", textwrap.dedent(code).encode(), *args], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode("ascii"), proc.stderr.decode("utf-8", "replace")


@pytest.mark.parametrize("locale", [C_LOCALE, UTF8_LOCALE], ids=["C", "C.UTF-8"])
def test_words_are_utf8_whatever_the_locale(fake, env, locale):
    code, out, err = python("""
        from elvora_tools.core import run_cli
        try:
            run_cli(["elvora-tools", "workspace", "get", "Caf\\u00e9"])
        except RuntimeError as e:
            print(ascii(e.args[0]))
    """, {**env, **locale})
    assert (code, err) == (0, ""), err
    assert out == ascii("no workspace found with title 'Caf\u00e9'") + "\n"
    paths = [r["path"] for r in fake.requests() if r["path"].startswith("/api/v1/runtimes")]
    assert paths == ["/api/v1/runtimes?title=%s&kind=workspace" % enc("Caf\u00e9")], paths


def test_the_c_locale_is_really_ascii(env):
    code, out, err = python("import sys; print(sys.getfilesystemencoding())", {**env, **C_LOCALE})
    assert (code, out) == (0, "ascii\n"), err


@pytest.mark.parametrize("locale", [C_LOCALE, UTF8_LOCALE], ids=["C", "C.UTF-8"])
def test_an_undecodable_argument_byte_is_the_usual_parse_error(env, locale):
    code, out, err = python("""
        import sys
        from elvora_tools.core import run_cli
        run_cli(["elvora-tools"] + sys.argv[1:])
        print("returned")
    """, {**env, **locale}, args=[b"workspace", b"get", b"\xfftitle"])
    assert code == 2, err
    assert out == ""
    assert err.startswith("error: <TITLE>: invalid UTF-8 was detected\n"), err
