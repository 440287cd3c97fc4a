"""A Client used before fork keeps working in the parent and in the child:
each process uses only connections it opened itself."""

import multiprocessing
import os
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
