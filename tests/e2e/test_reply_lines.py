"""`ivra run` against streams whose lines end in CR LF, or that carry very long
lines the reply stream ignores."""

import json

import pytest

from test_ivra import DONE, delta

ELEVEN_MIB = 11 * 1024 * 1024


def test_cr_lf_stays_even_when_split_between_pieces(cli, fake):
    fake.stream(steps=[delta("a\r"), {"pause": 0.1}, delta("\nb\r\n"), delta("c\rd\r"), delta("e"), DONE])
    out = cli("ivra", "run", "say it")
    assert out.status == 0, out
    assert out.stdout == "a\r\nb\r\nc\ufffdd\ufffde\n"

    fake.stream(steps=[delta("a\r"), delta("\nb\r\n"), DONE])
    out = cli("-o", "json", "ivra", "run", "say it")
    assert out.status == 0, out
    assert json.loads(out.stdout)["message"] == "a\r\nb\r\n"


@pytest.mark.parametrize("line", [": " + "c" * ELEVEN_MIB, "id: " + "7" * ELEVEN_MIB], ids=["comment", "unknown field"])
def test_an_ignored_line_of_any_length_does_not_fail_the_turn(cli, fake, line):
    fake.stream(steps=[delta("o"), {"raw": line + "\n"}, delta("k"), DONE])
    out = cli("ivra", "run", "go")
    assert (out.status, out.stdout) == (0, "ok\n"), out.stderr

    fake.stream(steps=[delta("o"), {"raw": line + "\n"}, delta("k"), DONE])
    out = cli("-o", "json", "ivra", "run", "go")
    assert out.status == 0, out.stderr
    assert json.loads(out.stdout)["message"] == "ok"


def test_event_data_over_the_cap_says_so(cli, fake):
    fake.stream(steps=[{"raw": "event: response.output_text.delta\ndata: " + "d" * ELEVEN_MIB + "\n\n"}, DONE])
    out = cli("-o", "json", "ivra", "run", "go")
    assert out.status == 1
    assert out.stderr == "Error: SSE stream error: SSE event exceeded 10485760 bytes of data\n", out.stderr
