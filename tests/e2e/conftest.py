"""Fixtures of the end-to-end tests: the installed `elvora-tools` and the fake
instance it talks to. A missing program fails every test here."""

import sys

import pytest

from e2e_support import PROGRAM, Runner, clean_environ, find_program, harness


@pytest.fixture(scope="session")
def program():
    path = find_program()
    if path is None:
        pytest.fail("`%s` is not installed for %s: run `pip install .` first"
                    % (PROGRAM, sys.executable), pytrace=False)
    return path


@pytest.fixture(scope="session")
def fake_server():
    with harness.FakeInstance() as fake:
        yield fake


@pytest.fixture
def fake(fake_server):
    """The fake instance with its sample data, no scripts and no recorded requests."""
    fake_server.reset()
    return fake_server


@pytest.fixture
def env(fake):
    return {**clean_environ(), **fake.test_env()}


@pytest.fixture
def cli(program, env):
    """The program, configured for the fake instance through the environment."""
    return Runner(program, env)


@pytest.fixture
def bare_cli(program):
    """The program without any Elvora setting."""
    return Runner(program, clean_environ())
