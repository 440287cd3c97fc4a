"""What the tests of `elvora_tools.core.Client` share: a client for the fake
instance, the record layouts and an order-sensitive view of results."""

import pytest

from e2e_support import sorted_json

RUNTIME_KEYS = ["uuid", "id", "title", "kind", "project_uuid", "environment_uuid", "build_uuid", "created_at",
                "updated_at", "health", "paused", "profile", "git_branch_base", "git_branch", "enable_automations",
                "auto_snooze_timeout_minutes"]
FLOW_RUN_KEYS = ["name", "flow", "build_uuid", "runtime_uuid", "status", "created_at", "error"]
CHURN = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50"
INVOICE = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f"


def settings(fake):
    """The three constructor keywords for the fake instance's test account."""
    env = fake.test_env()
    return {"service_account_id": env["ELVORA_SERVICE_ACCOUNT_ID"],
            "service_account_key": env["ELVORA_SERVICE_ACCOUNT_KEY"],
            "instance_api_url": env["ELVORA_INSTANCE_API_URL"]}


@pytest.fixture
def core():
    import elvora_tools.core
    return elvora_tools.core


@pytest.fixture
def client(core, fake):
    """A Client for the fake instance, built from explicit settings."""
    return core.Client(**settings(fake))


def ordered(value):
    """The value with every dict as a list of (key, value) pairs, so that
    comparing two of them also compares key order."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


def as_runtime(record):
    return {k: record[k] for k in RUNTIME_KEYS}


def as_flow_run(record):
    return {**{k: record[k] for k in FLOW_RUN_KEYS}, "error": sorted_json(record["error"])}


def find(data, collection, **match):
    found = [r for r in data[collection] if all(r[k] == v for k, v in match.items())]
    assert len(found) == 1, (collection, match)
    return found[0]
