"""A Client used before fork keeps working in the parent and in the child:
each process uses only connections it opened itself, and a child never waits
on what one of its parent's threads was doing at the fork."""

import multiprocessing
import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from client_support import client, core  # noqa: F401  (fixtures)

CALLS = 200


def distinct_calls(client):
    """Calls whose answers differ from one another, with the answer of each,
    so that a reply meant for another call shows as wrong."""
    calls = []
    for runtime in client.list_workspaces() + client.list_deployments():
        uuid = runtime["uuid"]
        kind = runtime["kind"]
        calls.append(lambda uuid=uuid, kind=kind: getattr(client, "get_" + kind)(title="", uuid=uuid)["title"])
        calls.append(lambda uuid=uuid: (uuid, len(client.list_flows(uuid=uuid))))
    calls.append(lambda: [e["title"] for e in client.list_environments()])
    calls.append(lambda: [p["title"] for p in client.list_projects()])
    calls.append(lambda: client.get_project(title="Billing Pipeline")["uuid"])
    return [(call, call()) for call in calls]


def wrong_answers(calls, offset):
    """How many of CALLS calls fail or answer something else than expected."""
    wrong = 0
    for i in range(CALLS):
        call, expected = calls[(i + offset) % len(calls)]
        try:
            if call() != expected:
                wrong += 1
        except Exception:  # an error counts as a wrong answer
            wrong += 1
    return wrong


@pytest.fixture
def warm(client):
    """The client's calls, after concurrent use has left it several kept-alive connections."""
    calls = distinct_calls(client)
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda offset: wrong_answers(calls[:], offset), range(4)))
    return calls


def test_parent_and_forked_child_race_on_one_client(warm):
    pid = os.fork()
    if pid == 0:
        code = 100
        try:
            code = min(wrong_answers(warm, 1), 99)
        finally:
            os._exit(code)
    parent_wrong = wrong_answers(warm, 0)
    _, status = os.waitpid(pid, 0)
    assert parent_wrong == 0
    assert os.waitstatus_to_exitcode(status) == 0, "wrong answers (or a crash) in the child"
    assert wrong_answers(warm, 3) == 0, "the parent still works after the child is gone"


def child_calls(calls):
    raise SystemExit(min(wrong_answers(calls, 1), 99))


def test_multiprocessing_fork_children_share_a_client(warm):
    context = multiprocessing.get_context("fork")
    children = [context.Process(target=child_calls, args=(warm,)) for _ in range(2)]
    for child in children:
        child.start()
    parent_wrong = wrong_answers(warm, 0)
    for child in children:
        child.join(120)
    assert parent_wrong == 0
    assert [child.exitcode for child in children] == [0, 0]
    assert wrong_answers(warm, 2) == 0, "the parent still works after its children are gone"


# -- a fork while another thread is fetching the access token

CHILD_DEADLINE = 20


def fork_and_call(client):
    """Forks; the child makes one call and exits 0 if it answered. Returns the
    child's exit code, or None if it had not ended by the deadline (it is killed)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            client.list_projects()
            code = 0
        finally:
            os._exit(code)
    deadline = time.monotonic() + CHILD_DEADLINE
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


@pytest.mark.parametrize("held", ["/api/v1/auth/config", "/api/v1/auth/token"])
def test_fork_while_another_thread_fetches_the_token(client, fake, held):
    fake.script(path=held, delay=3, times=1, action="pass")
    errors = []

    def first_call():
        try:
            client.list_projects()
        except Exception as error:  # reported below
            errors.append(error)

    fetching = threading.Thread(target=first_call)
    fetching.start()
    deadline = time.monotonic() + 10
    while not any(r["path"] == held for r in fake.requests()) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert any(r["path"] == held for r in fake.requests()), "the fetch did not start"

    assert fork_and_call(client) == 0, "the child waited on its parent's token fetch"
    fetching.join()
    assert errors == []
    fake.clear_requests()
    client.list_projects()
    assert [r["path"] for r in fake.requests()] == ["/api/v1/projects"], "the parent keeps its token"


def test_child_of_a_quiet_parent_reuses_its_token(client, fake):
    client.list_projects()
    fake.clear_requests()
    assert fork_and_call(client) == 0
    assert [r["path"] for r in fake.requests()] == ["/api/v1/projects"]
