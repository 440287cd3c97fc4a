"""`elvora_tools.core.Client`: signatures, argument binding, the argument
kinds and the conversion of `run_flow`'s spec. A refused argument sends
nothing."""

import collections.abc
import enum
import inspect

import pytest

from client_support import client, core  # noqa: F401
from e2e_support import api_calls, enc
from server import RT_ALICE_DEV

SIGNATURES = [
    ("list_workspaces", "(*, title=None, project=None, environment=None)"),
    ("get_workspace", "(*, title, uuid=None)"),
    ("pause_workspace", "(*, title, uuid=None)"),
    ("resume_workspace", "(*, title, uuid=None)"),
    ("create_workspace", "(*, title, environment, project, profile, git_branch, git_branch_base=None, size=None, "
                         "storage_size=None, auto_snooze_timeout_minutes=None)"),
    ("update_workspace", "(*, title, uuid=None, new_title=None, git_branch=None, git_branch_base=None, "
                         "profile=None, size=None, storage_size=None, auto_snooze_timeout_minutes=None)"),
    ("delete_workspace", "(*, title, uuid=None)"),
    ("list_deployments", "(*, title=None, project=None, environment=None)"),
    ("get_deployment", "(*, title, uuid=None)"),
    ("create_deployment", "(*, title, environment, project, profile, git_branch, git_branch_base=None, size=None, "
                          "storage_size=None, enable_automations=None)"),
    ("update_deployment", "(*, title, uuid=None, new_title=None, git_branch=None, git_branch_base=None, "
                          "profile=None, size=None, storage_size=None, enable_automations=None)"),
    ("pause_deployment_automations", "(*, title, uuid=None)"),
    ("resume_deployment_automations", "(*, title, uuid=None)"),
    ("delete_deployment", "(*, title, uuid=None)"),
    ("list_environments", "()"),
    ("get_environment", "(*, title)"),
    ("list_projects", "()"),
    ("get_project", "(*, title)"),
    ("list_profiles", "(*, workspace=None, deployment=None, uuid=None, project=None, branch=None)"),
    ("list_flows", "(*, workspace=None, deployment=None, uuid=None)"),
    ("run_flow", "(*, flow, workspace=None, deployment=None, uuid=None, spec=None, resume=False)"),
    ("list_flow_runs", "(*, workspace=None, deployment=None, uuid=None, status=None, flow=None, since=None, "
                       "until=None, offset=None, limit=None)"),
    ("get_flow_run", "(*, name, workspace=None, deployment=None, uuid=None)"),
    ("list_conversations", "(*, offset=None, limit=None)"),
    ("get_conversation", "(*, title=None, id=None)"),
    ("list_ivra_providers", "()"),
    ("ivra", "(*, prompt, workspace=None, deployment=None, uuid=None, thread_id=None, conversation=None, "
             "model=None, provider=None)"),
]


def test_the_27_methods_in_order(core):
    assert [n for n in vars(core.Client) if not n.startswith("_")] == [name for name, _ in SIGNATURES]


@pytest.mark.parametrize("name, signature", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signature(client, name, signature):
    method = getattr(client, name)
    assert str(inspect.signature(method)) == signature
    assert method.__doc__ is None
    assert str(inspect.signature(getattr(type(client), name))) == "(self, /" + (", " if signature != "()" else "") \
        + signature[1:]


@pytest.mark.parametrize("call, message", [
    (lambda c: c.list_workspaces("alice-dev"), "list_workspaces() takes 0 positional arguments but 1 was given"),
    (lambda c: c.get_workspace("alice-dev"), "get_workspace() takes 0 positional arguments but 1 was given"),
    (lambda c: c.get_workspace(title="a", name="b"), "get_workspace() got an unexpected keyword argument 'name'"),
    (lambda c: c.get_workspace(uuid="u"), "get_workspace() missing required keyword-only argument: 'title'"),
    (lambda c: c.create_workspace(title="t", environment="e", project="p", git_branch="g"),
     "create_workspace() missing required keyword-only argument: 'profile'"),
    (lambda c: c.list_environments(1), None),
    (lambda c: c.list_projects(title="x"), None),
    (lambda c: c.list_ivra_providers(None), None),
])
def test_binding_errors(client, fake, call, message):
    with pytest.raises(TypeError) as caught:
        call(client)
    if message is not None:
        assert str(caught.value) == message
    assert api_calls(fake) == []


def test_constructor_binding(core, fake):
    for call in (lambda: core.Client("x"), lambda: core.Client(foo=1),
                 lambda: core.Client(service_account_id=1)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError, match="^argument 'instance_api_url': "):
        core.Client(service_account_id="a", service_account_key="b", instance_api_url=b"http://x")


# -- argument kinds

WS = dict(title="w", environment="e", project="p", profile="d", git_branch="g")


@pytest.mark.parametrize("call, error, message", [
    # text
    (lambda c: c.get_workspace(title=3), TypeError, "argument 'title': 'int' object cannot be converted to 'str'"),
    (lambda c: c.get_workspace(title=None), TypeError, "argument 'title': 'NoneType' object cannot be converted"),
    (lambda c: c.get_workspace(title="a", uuid=b"u"), TypeError, "argument 'uuid': 'bytes' object"),
    (lambda c: c.get_workspace(title="\udc80"), UnicodeEncodeError, None),
    # flags take only True and False
    (lambda c: c.run_flow(flow="f", workspace="W", resume=1), TypeError, "argument 'resume': 'int' object"),
    (lambda c: c.run_flow(flow="f", workspace="W", resume=0), TypeError, "argument 'resume': 'int' object"),
    (lambda c: c.update_deployment(title="d", enable_automations=1), TypeError, "argument 'enable_automations': "),
    (lambda c: c.create_deployment(**WS, enable_automations="yes"), TypeError, "argument 'enable_automations': "),
    # count32
    (lambda c: c.create_workspace(**WS, storage_size=-1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.create_workspace(**WS, storage_size=4294967296), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.update_workspace(title="w", auto_snooze_timeout_minutes=-2 ** 63), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.create_workspace(**WS, storage_size=2 ** 63), OverflowError, None),  # the interpreter's own
    (lambda c: c.create_workspace(**WS, storage_size="10"), TypeError, "argument 'storage_size': "),
    (lambda c: c.create_workspace(**WS, storage_size=1.0), TypeError, "argument 'storage_size': "),
    # count64
    (lambda c: c.list_flow_runs(workspace="W", offset=-1), OverflowError, None),
    (lambda c: c.list_flow_runs(workspace="W", limit=2 ** 64), OverflowError, None),
    (lambda c: c.list_conversations(limit="5"), TypeError, "argument 'limit': "),
    # the first failing argument in declared order is the one reported
    (lambda c: c.create_workspace(**{**WS, "project": 1}, storage_size="x"), TypeError, "argument 'project': "),
])
def test_refused_arguments_send_nothing(client, fake, call, error, message):
    with pytest.raises(error) as caught:
        call(client)
    if message is not None:
        assert str(caught.value).startswith(message), caught.value
    if error is OverflowError:
        assert "argument" not in str(caught.value)
    assert api_calls(fake) == []


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("keywords, query", [
    (dict(offset=0, limit=18446744073709551615), "&offset=0&limit=18446744073709551615"),
    (dict(offset=Index(), limit=None), "&offset=7"),
    (dict(offset=None), ""),
    (dict(status="", flow=None, since="2025-01-01"), "&status=&since=2025%2D01%2D01"),
])
def test_none_is_absent_and_empty_text_is_a_value(client, fake, keywords, query):
    client.list_flow_runs(uuid=RT_ALICE_DEV, **keywords)
    assert api_calls(fake) == [("GET", "/api/v1/flow-runs?runtime_uuid=%s%s" % (enc(RT_ALICE_DEV), query), None)]


def test_count32_edges_are_accepted(client, fake):
    client.update_workspace(title="x", uuid=RT_ALICE_DEV, storage_size=0, auto_snooze_timeout_minutes=Index())
    client.update_workspace(title="x", uuid=RT_ALICE_DEV, storage_size=4294967295)
    assert [b for _, _, b in api_calls(fake)] == ['{"auto_snooze_timeout_minutes":7,"storage_size":0}',
                                                  '{"storage_size":4294967295}']


# -- run_flow's spec


class Settings(collections.abc.Mapping):
    def __init__(self, **items):
        self.items_ = items

    def __getitem__(self, key):
        return self.items_[key]

    def __iter__(self):
        return iter(self.items_)

    def __len__(self):
        return len(self.items_)


class Colour(enum.IntEnum):
    RED = 1


@pytest.mark.parametrize("spec, body", [
    ({"z": 1, "a": {"y": None, "b": [True, False]}}, '{"a":{"b":[true,false],"y":null},"z":1}'),
    ((1, "x", 2.5), '[1,"x",2.5]'),
    ({"only"}, '["only"]'),
    (Settings(limit=Colour.RED, since="\u00e9\U0001f600"), '{"limit":1,"since":"\u00e9\U0001f600"}'),
    ([2 ** 64 - 1, -2 ** 63, -0.0, 1e300], "[18446744073709551615,-9223372036854775808,-0.0,1e+300]"),
    ("text", '"text"'),
    (0, "0"),
    (False, "false"),
])
def test_spec_has_its_json_form_sent_unchanged(client, fake, spec, body):
    client.run_flow(flow="churn_features", uuid=RT_ALICE_DEV, spec=spec)
    sent = api_calls(fake)[-1]
    assert sent[:2] == ("POST", "/api/v1/runtimes/%s/flows/churn_features:run" % RT_ALICE_DEV)
    assert sent[2] == '{"spec":%s}' % body


def test_spec_none_sends_no_body(client, fake):
    client.run_flow(flow="churn_features", uuid=RT_ALICE_DEV, spec=None)
    assert api_calls(fake)[-1][2] is None


class Exploding(collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        raise ZeroDivisionError("from the mapping")

    def __len__(self):
        return 1


def self_referencing_list():
    value = [1]
    value.append(value)
    return value


def self_referencing_dict():
    value = {}
    value["again"] = {"deeper": value}
    return value


@pytest.mark.parametrize("spec, error, message", [
    (float("nan"), ValueError, "float NaN or infinity has no JSON form"),
    ({"x": [float("-inf")]}, ValueError, "float NaN or infinity has no JSON form"),
    (2 ** 64, OverflowError, "int out of the 64-bit range has no JSON form"),
    ([-2 ** 63 - 1], OverflowError, "int out of the 64-bit range has no JSON form"),
    ({1: "x"}, TypeError, "JSON object keys must be str, not 'int'"),
    ({"x": object()}, TypeError, "'object' object has no JSON form"),
    (b"bytes", TypeError, "'bytes' object has no JSON form"),
    (Exploding(), ZeroDivisionError, "from the mapping"),
    ({"\udc80": 1}, UnicodeEncodeError, None),
    (self_referencing_list(), RecursionError, None),
    (self_referencing_dict(), RecursionError, None),
])
def test_spec_without_json_form_is_refused_before_any_request(client, fake, spec, error, message):
    with pytest.raises(error) as caught:
        client.run_flow(flow="churn_features", workspace="alice-dev", spec=spec)
    if message is not None:
        assert str(caught.value) == message
    assert api_calls(fake) == []


def test_resume_is_converted_before_the_spec(client, fake):
    with pytest.raises(TypeError, match="^argument 'resume'"):
        client.run_flow(flow="f", workspace="W", spec=float("nan"), resume=1)


def test_lookups_of_empty_texts_are_sent(client, fake):
    with pytest.raises(LookupError):
        client.get_workspace(title="")
    assert api_calls(fake) == [("GET", "/api/v1/runtimes?title=&kind=workspace", None)]
