"""Checks the fake instance server itself: auth, resources, faults, recording."""

import base64
import gzip
import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timedelta, timezone

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.x509.oid import NameOID

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ACCOUNT = harness.load_account()
SA_ID = ACCOUNT["service_account_id"]
DOMAIN = ACCOUNT["cloud_api_domain"]
AUD = "https://%s/auth/token" % DOMAIN
JWT_HEADER = b'{"typ":"JWT","alg":"EdDSA"}'

ENV_PRODUCTION = "96b82d0d-5cfb-4e87-a9c4-5646f2298d30"
PROJECT_ANALYTICS = "1e97a3e7-afba-46d0-aa91-4780f3e48d2d"
PROJECT_BILLING = "99880e4f-50b0-41a5-9e25-db902bd33887"
RT_ALICE_DEV = "7967b039-7108-40bb-b3f9-96679e4baafa"
RT_BOB_SANDBOX = "f030afd6-5388-48bc-9f5e-e9e5f0a57daa"
RT_ANALYTICS_PROD = "8b330c4b-7627-4d08-9d80-c36a5c2f7593"
RT_BILLING_PROD = "f25c8e56-b7ae-454c-8bdd-345f8d13b155"

RUNTIME_KEYS = {
    "uuid", "id", "title", "kind", "project_uuid", "environment_uuid", "build_uuid",
    "created_at", "updated_at", "health", "paused", "profile", "git_branch_base",
    "git_branch", "enable_automations", "auto_snooze_timeout_minutes",
}
FLOW_RUN_KEYS = {"name", "flow", "build_uuid", "runtime_uuid", "status", "created_at", "error"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def seed_key(seed_b64url):
    return Ed25519PrivateKey.from_private_bytes(
        base64.urlsafe_b64decode(seed_b64url + "=" * (-len(seed_b64url) % 4)))


ACCOUNT_KEY = seed_key(ACCOUNT["service_account_key"])
OTHER_KEY = Ed25519PrivateKey.generate()


def raw_public_key(key):
    return base64.b64encode(key.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)).decode("ascii")


def claims_for(now=None, **overrides):
    now = int(time.time()) if now is None else now
    claims = {"aud": AUD, "exp": now + 300, "iat": now, "name": SA_ID,
              "service_account": SA_ID, "sub": SA_ID}
    claims.update(overrides)
    return claims


def make_jwt(claims=None, header=JWT_HEADER, key=ACCOUNT_KEY, claims_bytes=None):
    if claims_bytes is None:
        claims_bytes = json.dumps(claims or claims_for(), separators=(",", ":")).encode()
    signing_input = b64url(header) + "." + b64url(claims_bytes)
    return signing_input + "." + b64url(key.sign(signing_input.encode("ascii")))


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


def connect(fake, timeout=10):
    u = urllib.parse.urlsplit(fake.url)
    if u.scheme == "https":
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection(u.hostname, u.port, timeout=timeout, context=ctx)
    return http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)


def call(fake, method, path, body=None, headers=None, token=None, conn=None):
    """One request; never follows redirects or decodes content."""
    headers = dict(headers or {})
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        headers.setdefault("Content-Type", "application/json")
    own = conn is None
    conn = conn or connect(fake)
    try:
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        return Reply(resp.status, resp.headers, resp.read())
    finally:
        if own:
            conn.close()


@pytest.fixture(scope="module")
def fake():
    with harness.FakeInstance() as instance:
        yield instance


@pytest.fixture(autouse=True)
def fresh(fake):
    fake.reset()


@pytest.fixture
def token(fake):
    return fake.token()


def get(fake, path, token):
    r = call(fake, "GET", path, token=token)
    assert r.status == 200, r.body
    return r.json()


# --------------------------------------------------------------------------
# Authentication


def test_auth_config_needs_no_token_and_follows_settings(fake):
    r = call(fake, "GET", "/api/v1/auth/config")
    assert (r.status, r.json()) == (200, {"cloud_api_domain": DOMAIN})
    fake.settings(cloud_api_domain="auth.other.test")
    assert call(fake, "GET", "/api/v1/auth/config").json() == {"cloud_api_domain": "auth.other.test"}
    assert fake.stats()["auth_config_requests"] == 2


@pytest.mark.parametrize("iat_offset", [0, -100, 100])
def test_token_exchange_accepts_correctly_signed_jwt(fake, iat_offset):
    now = int(time.time())
    r = call(fake, "POST", "/api/v1/auth/token",
             headers={"Authorization": "Bearer " + make_jwt(claims_for(now + iat_offset))})
    assert r.status == 200, r.body
    reply = r.json()
    assert set(reply) == {"access_token", "expiration"}
    assert abs(reply["expiration"] - (now + 3600)) <= 2
    assert get(fake, "/api/v1/environments", reply["access_token"])
    assert fake.stats()["token_requests"] == 1


def test_each_exchange_issues_a_fresh_token(fake):
    tokens = {call(fake, "POST", "/api/v1/auth/token",
                   headers={"Authorization": "Bearer " + make_jwt()}).json()["access_token"]
              for _ in range(3)}
    assert len(tokens) == 3


def _unsorted_claims():
    c = claims_for()
    return json.dumps({k: c[k] for k in ["sub", "aud", "exp", "iat", "name", "service_account"]},
                      separators=(",", ":")).encode()


def _padded(token):
    return token + "=="  # the 64-byte signature segment would need two '='


def _tampered(token):
    h, _, s = token.split(".")
    return ".".join([h, b64url(json.dumps(claims_for(sub="sa-evil"), separators=(",", ":")).encode()), s])


BROKEN_TOKENS = {
    "bad signature": lambda: make_jwt(key=OTHER_KEY),
    "claims swapped after signing": lambda: _tampered(make_jwt()),
    "wrong aud": lambda: make_jwt(claims_for(aud="https://auth.other.test/auth/token")),
    "aud over http": lambda: make_jwt(claims_for(aud="http://%s/auth/token" % DOMAIN)),
    "exp iat+301": lambda: make_jwt(claims_for(exp=int(time.time()) + 301)),
    "exp iat+3600": lambda: make_jwt(claims_for(exp=int(time.time()) + 3600)),
    "wrong sub": lambda: make_jwt(claims_for(sub="sa-other")),
    "wrong name": lambda: make_jwt(claims_for(name="sa-other")),
    "wrong service_account": lambda: make_jwt(claims_for(service_account="sa-other")),
    "header keys reordered": lambda: make_jwt(header=b'{"alg":"EdDSA","typ":"JWT"}'),
    "header with spaces": lambda: make_jwt(header=b'{"typ": "JWT", "alg": "EdDSA"}'),
    "header other alg": lambda: make_jwt(header=b'{"typ":"JWT","alg":"ES256"}'),
    "claims not sorted": lambda: make_jwt(claims_bytes=_unsorted_claims()),
    "claims not compact": lambda: make_jwt(claims_bytes=json.dumps(claims_for()).encode()),
    "extra claim": lambda: make_jwt(claims_for(zzz="x")),
    "missing claim": lambda: make_jwt(claims_bytes=json.dumps(
        {k: v for k, v in claims_for().items() if k != "name"}, separators=(",", ":")).encode()),
    "iat too old": lambda: make_jwt(claims_for(int(time.time()) - 600)),
    "iat in the future": lambda: make_jwt(claims_for(int(time.time()) + 600)),
    "iat not an integer": lambda: make_jwt(claims_for(iat=float(int(time.time())),
                                                      exp=int(time.time()) + 300)),
    "padded segment": lambda: _padded(make_jwt()),
    "two segments": lambda: make_jwt().rsplit(".", 1)[0],
    "garbage": lambda: "not-a-jwt",
}


@pytest.mark.parametrize("make", BROKEN_TOKENS.values(), ids=BROKEN_TOKENS.keys())
def test_token_exchange_refuses_broken_jwt(fake, make):
    r = call(fake, "POST", "/api/v1/auth/token", headers={"Authorization": "Bearer " + make()})
    assert r.status == 401
    assert r.json()["detail"].startswith("invalid service account token: ")


@pytest.mark.parametrize("headers", [{}, {"Authorization": "Basic " + "x" * 20},
                                     {"Authorization": "Bearer "}])
def test_token_exchange_without_bearer_jwt(fake, headers):
    r = call(fake, "POST", "/api/v1/auth/token", headers=headers)
    assert r.status == 401
    assert r.json()["detail"] == "invalid service account token: missing bearer token"


@pytest.mark.parametrize("settings, expected", [
    ({"token_ttl": 60}, lambda now: now + 60),
    ({"token_expiration": 1234567890}, lambda now: 1234567890),
    ({"token_ttl": 60, "token_expiration": 2000000000}, lambda now: 2000000000),
])
def test_token_lifetime_settings(fake, settings, expected):
    fake.settings(**settings)
    now = int(time.time())
    reply = call(fake, "POST", "/api/v1/auth/token",
                 headers={"Authorization": "Bearer " + make_jwt()}).json()
    assert abs(reply["expiration"] - expected(now)) <= 2


def test_account_settings_switch_the_accepted_key_and_id(fake):
    fake.settings(service_account_id="sa-second", public_key=raw_public_key(OTHER_KEY))

    def exchange(sa, key):
        claims = claims_for(name=sa, service_account=sa, sub=sa)
        return call(fake, "POST", "/api/v1/auth/token",
                    headers={"Authorization": "Bearer " + make_jwt(claims, key=key)}).status

    assert exchange("sa-second", OTHER_KEY) == 200
    assert exchange(SA_ID, ACCOUNT_KEY) == 401
    assert exchange("sa-second", ACCOUNT_KEY) == 401
    fake.reset()
    assert exchange(SA_ID, ACCOUNT_KEY) == 200


def test_domain_setting_changes_expected_audience(fake):
    fake.settings(cloud_api_domain="auth.other.test")
    old = make_jwt()
    new = make_jwt(claims_for(aud="https://auth.other.test/auth/token"))
    assert call(fake, "POST", "/api/v1/auth/token", headers={"Authorization": "Bearer " + old}).status == 401
    assert call(fake, "POST", "/api/v1/auth/token", headers={"Authorization": "Bearer " + new}).status == 200


@pytest.mark.parametrize("settings", [
    {"public_key": "not base64!"}, {"public_key": base64.b64encode(b"x" * 31).decode()},
    {"token_ttl": "60"}, {"no_such_setting": 1},
])
def test_invalid_settings_are_refused(fake, settings):
    with pytest.raises(harness.ControlError) as e:
        fake.settings(**settings)
    assert e.value.status == 400


RESOURCE_ENDPOINTS = [
    ("GET", "/api/v1/runtimes"),
    ("GET", "/api/v1/runtimes/" + RT_ALICE_DEV),
    ("PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV),
    ("DELETE", "/api/v1/runtimes/" + RT_ALICE_DEV),
    ("POST", "/api/v1/runtimes/%s:pause" % RT_ALICE_DEV),
    ("POST", "/api/v1/runtimes/%s:resume" % RT_ALICE_DEV),
    ("GET", "/api/v1/runtimes/%s/flows" % RT_ALICE_DEV),
    ("POST", "/api/v1/runtimes/%s/flows/churn_features:run" % RT_ALICE_DEV),
    ("POST", "/api/v1/workspaces"),
    ("POST", "/api/v1/deployments"),
    ("GET", "/api/v1/environments"),
    ("GET", "/api/v1/projects"),
    ("GET", "/api/v1/profiles"),
    ("GET", "/api/v1/flow-runs?runtime_uuid=" + RT_ALICE_DEV),
    ("GET", "/api/v1/flow-runs/x?runtime_uuid=" + RT_ALICE_DEV),
]


@pytest.mark.parametrize("method, path", RESOURCE_ENDPOINTS)
@pytest.mark.parametrize("authorization", [None, "Bearer not-issued", "Basic {token}", "{token}"])
def test_resource_endpoints_need_an_issued_bearer_token(fake, token, method, path, authorization):
    headers = {} if authorization is None else {"Authorization": authorization.format(token=token)}
    r = call(fake, method, path, headers=headers)
    assert (r.status, r.json()) == (401, {"detail": "Not authenticated"})
    assert r.headers["WWW-Authenticate"] == "Bearer"
    assert get(fake, "/api/v1/runtimes/" + RT_ALICE_DEV, token)["paused"] is False  # nothing changed


def test_reset_forgets_issued_tokens(fake, token):
    assert call(fake, "GET", "/api/v1/runtimes", token=token).status == 200
    fake.reset()
    assert call(fake, "GET", "/api/v1/runtimes", token=token).status == 401


# --------------------------------------------------------------------------
# Resources


@pytest.mark.parametrize("query, titles", [
    ("", ["alice-dev", "bob-sandbox", "analytics-prod", "billing-dev", "billing-prod"]),
    ("?kind=workspace", ["alice-dev", "bob-sandbox", "billing-dev"]),
    ("?title=ALICE-dev", ["alice-dev"]),
    ("?title=alice", []),
    ("?id=dp-974e04", ["billing-prod"]),
    ("?project=customer%20analytics", ["alice-dev", "bob-sandbox", "analytics-prod"]),
    ("?project=" + PROJECT_BILLING, ["billing-dev", "billing-prod"]),
    ("?environment=Production", ["analytics-prod", "billing-prod"]),
    ("?environment=" + ENV_PRODUCTION + "&project=Billing+Pipeline", ["billing-prod"]),
    ("?kind=deployment&environment=development", []),
    ("?project=no-such-project", []),
])
def test_runtime_list_filters(fake, token, query, titles):
    runtimes = get(fake, "/api/v1/runtimes" + query, token)
    assert [r["title"] for r in runtimes] == titles
    assert all(set(r) == RUNTIME_KEYS for r in runtimes)


def test_sample_data_covers_both_kinds_and_varied_state(fake, token):
    runtimes = get(fake, "/api/v1/runtimes", token)
    assert {r["kind"] for r in runtimes} == {"workspace", "deployment"}
    assert {r["paused"] for r in runtimes} == {True, False}
    assert None in {r["health"] for r in runtimes} and len({r["health"] for r in runtimes}) >= 3
    assert None in {r["build_uuid"] for r in runtimes}
    for r in runtimes:
        assert get(fake, "/api/v1/runtimes/%s/flows" % r["uuid"], token)
        assert r["profile"] in get(fake, "/api/v1/profiles?runtime_uuid=" + r["uuid"], token)


def test_get_runtime_and_unknown_ids(fake, token):
    rt = get(fake, "/api/v1/runtimes/" + RT_ALICE_DEV, token)
    assert (rt["uuid"], rt["title"], rt["kind"]) == (RT_ALICE_DEV, "alice-dev", "workspace")
    r = call(fake, "GET", "/api/v1/runtimes/00000000-0000-4000-8000-000000000000", token=token)
    assert (r.status, r.json()) == (404, {"detail": "Runtime not found"})


@pytest.mark.parametrize("method, path", [
    ("GET", "/api/v1/nothing"), ("GET", "/api/v2/runtimes"), ("GET", "/api/v1/runtimes/"),
    ("GET", "/"), ("GET", "/api/v1/runtimes/%s/flows/x/y" % RT_ALICE_DEV),
])
def test_unknown_routes(fake, token, method, path):
    r = call(fake, method, path, token=token)
    assert (r.status, r.json()) == (404, {"detail": "Not Found"})


def test_leading_double_slash_routes_but_is_recorded_raw(fake, token):
    assert len(get(fake, "//api/v1/runtimes?kind=deployment", token)) == 2
    assert fake.requests()[-1]["path"] == "//api/v1/runtimes?kind=deployment"


def test_path_segments_are_percent_decoded(fake, token):
    odd = {"uuid": "team/a b:c", "title": "odd one", "extra": [1, 2]}
    fake.set_data(runtimes=[odd], flows={"team/a b:c": ["x:y/z"]})
    assert get(fake, "/api/v1/runtimes/team%2Fa%20b%3Ac", token) == odd
    assert get(fake, "/api/v1/runtimes/team%2Fa%20b%3Ac/flows", token) == [{"name": "x:y/z"}]
    r = call(fake, "POST", "/api/v1/runtimes/team%2Fa%20b%3Ac/flows/x%3Ay%2Fz:run", token=token)
    assert r.status == 200, r.body


def test_patch_applies_fields(fake, token):
    body = {"title": "alice-2", "working_git_branch": "feature/x", "base_git_branch": "develop",
            "profile_name": "small", "size": "large", "storage_size": 200,
            "enable_automations": True, "auto_snooze_timeout_minutes": 15}
    r = call(fake, "PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, body=body, token=token)
    assert r.status == 200, r.body
    rt = r.json()
    assert (rt["title"], rt["git_branch"], rt["git_branch_base"], rt["profile"],
            rt["enable_automations"], rt["auto_snooze_timeout_minutes"]) == (
        "alice-2", "feature/x", "develop", "small", True, 15)
    assert rt["updated_at"] != "2025-06-03T07:58:12Z"
    assert get(fake, "/api/v1/runtimes/" + RT_ALICE_DEV, token) == rt


@pytest.mark.parametrize("body", [
    {"name": "x"}, {"enable_automations": "yes"}, {"auto_snooze_timeout_minutes": -1},
    {"title": ""}, [], None, b"{not json",
])
def test_patch_refuses_bad_bodies(fake, token, body):
    r = call(fake, "PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, body=body, token=token)
    assert r.status == 422
    assert isinstance(r.json()["detail"], str)


def test_pause_and_resume(fake, token):
    paused = call(fake, "POST", "/api/v1/runtimes/%s:pause" % RT_ALICE_DEV, token=token)
    assert paused.status == 200 and paused.json()["paused"] is True
    resumed = call(fake, "POST", "/api/v1/runtimes/%s:resume" % RT_BOB_SANDBOX, token=token).json()
    assert (resumed["paused"], resumed["health"]) == (False, "running")
    assert get(fake, "/api/v1/runtimes/" + RT_ALICE_DEV, token)["paused"] is True
    r = call(fake, "POST", "/api/v1/runtimes/nope:pause", token=token)
    assert (r.status, r.json()) == (404, {"detail": "Runtime not found"})


def test_delete_replies_204_and_keeps_the_connection_usable(fake, token):
    conn = connect(fake)
    r = call(fake, "DELETE", "/api/v1/runtimes/" + RT_ALICE_DEV, token=token, conn=conn)
    assert (r.status, r.body) == (204, b"")
    r = call(fake, "GET", "/api/v1/runtimes/" + RT_ALICE_DEV, token=token, conn=conn)
    assert r.status == 404
    assert fake.stats()["connections"] == 1
    assert RT_ALICE_DEV not in {r["uuid"] for r in get(fake, "/api/v1/runtimes", token)}


@pytest.mark.parametrize("path, kind", [("/api/v1/workspaces", "workspace"),
                                        ("/api/v1/deployments", "deployment")])
@pytest.mark.parametrize("env, project", [("development", "customer analytics"),
                                          (ENV_PRODUCTION, PROJECT_ANALYTICS)])
def test_create_runtime(fake, token, path, kind, env, project):
    body = {"title": "new-one", "environment": env, "project": project,
            "profile_name": "default", "working_git_branch": "feature/new", "size": "small"}
    r = call(fake, "POST", path, body=body, token=token)
    assert r.status == 201, r.body
    rt = r.json()
    assert set(rt) == RUNTIME_KEYS
    assert (rt["kind"], rt["title"], rt["project_uuid"], rt["git_branch"], rt["profile"]) == (
        kind, "new-one", PROJECT_ANALYTICS, "feature/new", "default")
    assert get(fake, "/api/v1/runtimes?title=new-one", token) == [rt]
    flows = get(fake, "/api/v1/runtimes/%s/flows" % rt["uuid"], token)
    assert {"name": "ingest_events"} in flows


@pytest.mark.parametrize("missing", ["title", "environment", "project", "profile_name",
                                     "working_git_branch"])
def test_create_runtime_requires_fields(fake, token, missing):
    body = {"title": "t", "environment": "Production", "project": "Billing Pipeline",
            "profile_name": "default", "working_git_branch": "main"}
    del body[missing]
    r = call(fake, "POST", "/api/v1/workspaces", body=body, token=token)
    assert r.status == 422 and missing in r.json()["detail"]


@pytest.mark.parametrize("override, detail", [
    ({"environment": "Staging"}, "Environment not found"),
    ({"project": "Nope"}, "Project not found"),
])
def test_create_runtime_unknown_references(fake, token, override, detail):
    body = {"title": "t", "environment": "Production", "project": "Billing Pipeline",
            "profile_name": "default", "working_git_branch": "main", **override}
    r = call(fake, "POST", "/api/v1/deployments", body=body, token=token)
    assert (r.status, r.json()) == (404, {"detail": detail})


@pytest.mark.parametrize("path, titles", [
    ("/api/v1/environments", ["Production", "Development"]),
    ("/api/v1/environments?title=production", ["Production"]),
    ("/api/v1/environments?title=prod", []),
    ("/api/v1/projects", ["Customer Analytics", "Billing Pipeline"]),
    ("/api/v1/projects?title=BILLING%20PIPELINE", ["Billing Pipeline"]),
])
def test_environments_and_projects(fake, token, path, titles):
    items = get(fake, path, token)
    assert [i["title"] for i in items] == titles
    keys = {"uuid", "id", "title"} | ({"path", "repository_uuid"} if "projects" in path else set())
    assert all(set(i) == keys for i in items)


@pytest.mark.parametrize("query, names", [
    ("", ["default", "small", "large-memory", "gpu-training", "spark-preview"]),
    ("?project=Billing%20Pipeline", ["default", "small", "large-memory"]),
    ("?project=%s&branch=main" % PROJECT_ANALYTICS, ["default", "small", "large-memory", "gpu-training"]),
    ("?runtime_uuid=" + RT_ALICE_DEV, ["default", "small", "large-memory", "gpu-training", "spark-preview"]),
    ("?runtime_uuid=%s&branch=main" % RT_ALICE_DEV, ["default", "small", "large-memory", "gpu-training"]),
    ("?runtime_uuid=" + RT_BILLING_PROD, ["default", "small", "large-memory"]),
])
def test_profiles(fake, token, query, names):
    assert get(fake, "/api/v1/profiles" + query, token) == names


def test_profiles_unknown_references(fake, token):
    assert call(fake, "GET", "/api/v1/profiles?runtime_uuid=nope", token=token).json() == {
        "detail": "Runtime not found"}
    assert call(fake, "GET", "/api/v1/profiles?project=nope", token=token).json() == {
        "detail": "Project not found"}


@pytest.mark.parametrize("body", [None, {"spec": {"params": {"day": "2025-06-01"}}}, {"spec": None}])
def test_run_flow_adds_a_queued_run(fake, token, body):
    r = call(fake, "POST", "/api/v1/runtimes/%s/flows/build_sessions:run" % RT_ALICE_DEV,
             body=body, token=token)
    assert r.status == 200, r.body
    event = r.json()
    assert event["event_type"] == "flow_run_requested" and len(event["event_uuid"]) == 36
    newest = get(fake, "/api/v1/flow-runs?runtime_uuid=%s&limit=1" % RT_ALICE_DEV, token)["items"][0]
    assert (newest["flow"], newest["status"], newest["error"]) == ("build_sessions", "queued", None)
    assert get(fake, "/api/v1/flow-runs/%s?runtime_uuid=%s" % (newest["name"], RT_ALICE_DEV), token) == newest


@pytest.mark.parametrize("path, body, status, detail", [
    ("/api/v1/runtimes/%s/flows/nope:run" % RT_ALICE_DEV, None, 404, "Flow not found"),
    ("/api/v1/runtimes/nope/flows/build_sessions:run", None, 404, "Runtime not found"),
    ("/api/v1/runtimes/%s/flows/build_sessions:run" % RT_ALICE_DEV, {"other": 1}, 422, None),
    ("/api/v1/runtimes/%s/flows/build_sessions:run" % RT_ALICE_DEV, [1], 422, None),
])
def test_run_flow_errors(fake, token, path, body, status, detail):
    r = call(fake, "POST", path, body=body, token=token)
    assert r.status == status
    if detail:
        assert r.json() == {"detail": detail}


@pytest.mark.parametrize("query, expected_flows, truncated", [
    ("", ["ingest_events", "train_churn_model", "churn_features", "build_sessions",
          "ingest_events", "churn_features", "build_sessions", "ingest_events"], False),
    ("&status=failed", ["churn_features"], False),
    ("&status=failed,running", ["train_churn_model", "churn_features"], False),
    ("&flow=ingest_events", ["ingest_events"] * 3, False),
    ("&since=2025-06-02T00:00:00Z&until=2025-06-02T07:00:00Z",
     ["churn_features", "build_sessions", "ingest_events"], False),
    ("&since=2025-06-02T06:20:00%2B00:00&limit=2", ["ingest_events", "train_churn_model"], True),
    ("&offset=6&limit=2", ["build_sessions", "ingest_events"], False),
    ("&offset=5&limit=2", ["churn_features", "build_sessions"], True),
    ("&offset=20", [], False),
    ("&until=1748736000", [], False),
])
def test_flow_run_list_filters(fake, token, query, expected_flows, truncated):
    reply = get(fake, "/api/v1/flow-runs?runtime_uuid=" + RT_ANALYTICS_PROD + query, token)
    assert [r["flow"] for r in reply["items"]] == expected_flows
    assert reply["truncated"] is truncated
    assert all(set(r) == FLOW_RUN_KEYS and r["runtime_uuid"] == RT_ANALYTICS_PROD for r in reply["items"])


@pytest.mark.parametrize("path, status, detail", [
    ("/api/v1/flow-runs", 422, "runtime_uuid is required"),
    ("/api/v1/flow-runs?runtime_uuid=nope", 404, "Runtime not found"),
    ("/api/v1/flow-runs?runtime_uuid=%s&limit=x" % RT_ALICE_DEV, 422, None),
    ("/api/v1/flow-runs?runtime_uuid=%s&since=yesterday" % RT_ALICE_DEV, 422, None),
    ("/api/v1/flow-runs/nope?runtime_uuid=" + RT_ALICE_DEV, 404, "Flow run not found"),
    # A run exists under that name, but on another runtime.
    ("/api/v1/flow-runs/ingest_events-20250601-060000?runtime_uuid=" + RT_ALICE_DEV, 404, "Flow run not found"),
])
def test_flow_run_errors(fake, token, path, status, detail):
    r = call(fake, "GET", path, token=token)
    assert r.status == status
    if detail:
        assert r.json() == {"detail": detail}


def test_get_flow_run_by_name(fake, token):
    run = get(fake, "/api/v1/flow-runs/churn_features-20250601-064500?runtime_uuid=" + RT_ANALYTICS_PROD, token)
    assert run["status"] == "failed" and run["error"]["type"] == "TaskFailed"


def test_set_data_serves_objects_as_given(fake, token):
    runtimes = [{"uuid": "r1", "title": "Only", "custom": {"a": [1, None]}}]
    runs = [{"name": "n1", "runtime_uuid": "r1", "anything": True}]
    fake.set_data(runtimes=runtimes, environments=[{"uuid": "e1", "title": "E"}],
                  profiles=["p1", "p2"], flow_runs=runs)
    assert get(fake, "/api/v1/runtimes", token) == runtimes
    assert get(fake, "/api/v1/environments", token) == [{"uuid": "e1", "title": "E"}]
    assert get(fake, "/api/v1/profiles?runtime_uuid=r1", token) == ["p1", "p2"]
    assert get(fake, "/api/v1/flow-runs?runtime_uuid=r1", token) == {"items": runs, "truncated": False}
    assert len(get(fake, "/api/v1/projects", token)) == 2  # untouched collections stay
    fake.reset()
    assert len(get(fake, "/api/v1/runtimes", token=fake.token())) == 5


@pytest.mark.parametrize("data", [{"runtimes": {}}, {"runtimes": [1]}, {"flows": []}, {"widgets": []}])
def test_set_data_refuses_malformed_collections(fake, data):
    with pytest.raises(harness.ControlError) as e:
        fake.set_data(**data)
    assert e.value.status == 400


# --------------------------------------------------------------------------
# Scripted faults


@pytest.mark.parametrize("script, status, body, headers", [
    ({"status": 503, "json": {"detail": "busy"}}, 503, b'{"detail":"busy"}',
     {"Content-Type": "application/json"}),
    ({"body": "plain \u00e9"}, 200, "plain \u00e9".encode(), {"Content-Type": "text/plain; charset=utf-8"}),
    ({"status": 200, "body_b64": base64.b64encode(b"\xff\xfe{").decode()}, 200, b"\xff\xfe{", {}),
    ({"status": 429, "headers": {"Retry-After": "7", "Content-Type": "application/problem+json"},
      "json": []}, 429, b"[]", {"Retry-After": "7", "Content-Type": "application/problem+json"}),
    ({"status": 500}, 500, b"", {"Content-Length": "0"}),
])
def test_scripted_replies(fake, token, script, status, body, headers):
    fake.script(method="GET", path="/api/v1/runtimes", **script)
    r = call(fake, "GET", "/api/v1/runtimes", token=token)
    assert (r.status, r.body) == (status, body)
    assert r.headers["Content-Length"] == str(len(body))
    for name, value in headers.items():
        assert r.headers[name] == value


def test_scripted_gzip(fake, token):
    fake.script(method="GET", path="/api/v1/runtimes", json={"big": "x" * 1000}, gzip=True)
    r = call(fake, "GET", "/api/v1/runtimes", token=token)
    assert r.headers["Content-Encoding"] == "gzip"
    assert int(r.headers["Content-Length"]) == len(r.body) < 1000
    assert json.loads(gzip.decompress(r.body)) == {"big": "x" * 1000}


def test_scripts_run_before_auth_and_are_recorded(fake):
    fake.script(method="POST", path="/api/v1/auth/token", status=503, json={"detail": "down"})
    fake.script(method="GET", path="/api/v1/runtimes", json=[])
    assert call(fake, "POST", "/api/v1/auth/token").status == 503
    assert call(fake, "GET", "/api/v1/runtimes").status == 200
    assert [(r["method"], r["path"]) for r in fake.requests()] == [
        ("POST", "/api/v1/auth/token"), ("GET", "/api/v1/runtimes")]
    assert fake.stats()["token_requests"] == 1


@pytest.mark.parametrize("times, scripted", [(1, 1), (2, 2), (0, 5)])
def test_script_times(fake, token, times, scripted):
    fake.script(method="GET", path="/api/v1/environments", status=502, times=times)
    statuses = [call(fake, "GET", "/api/v1/environments", token=token).status for _ in range(5)]
    assert statuses == [502] * scripted + [200] * (5 - scripted)


def test_scripts_are_fifo(fake, token):
    fake.script(method="GET", path="/api/v1/environments", status=500)
    fake.script(method="GET", path="/api/v1/environments", status=503)
    statuses = [call(fake, "GET", "/api/v1/environments", token=token).status for _ in range(3)]
    assert statuses == [500, 503, 200]


@pytest.mark.parametrize("request_method, request_path, hit", [
    ("GET", "/api/v1/flow-runs?runtime_uuid=a&limit=1", True),
    ("GET", "/api/v1/flow-runs?limit=1&runtime_uuid=a", False),
    ("GET", "/api/v1/flow-runs", False),
    ("POST", "/api/v1/flow-runs?runtime_uuid=a&limit=1", False),
    ("GET", "//api/v1/flow-runs?runtime_uuid=a&limit=1", False),
])
def test_script_matching(fake, token, request_method, request_path, hit):
    fake.script(method="GET", path="/api/v1/flow-runs", query="runtime_uuid=a&limit=1", status=418)
    r = call(fake, request_method, request_path, token=token)
    assert (r.status == 418) is hit
    assert len(fake.scripts()) == (0 if hit else 1)


def test_script_without_query_matches_any_query(fake, token):
    fake.script(method="GET", path="/api/v1/runtimes", status=418, times=2)
    assert call(fake, "GET", "/api/v1/runtimes?kind=workspace", token=token).status == 418
    assert call(fake, "GET", "/api/v1/runtimes", token=token).status == 418


def test_script_delay(fake, token):
    fake.script(method="GET", path="/api/v1/projects", delay=0.3, json=["slow"])
    start = time.monotonic()
    r = call(fake, "GET", "/api/v1/projects", token=token)
    assert time.monotonic() - start >= 0.3
    assert r.json() == ["slow"]


def test_script_pass_delays_the_normal_reply(fake, token):
    fake.script(method="GET", path="/api/v1/projects", delay=0.2, action="pass")
    start = time.monotonic()
    projects = get(fake, "/api/v1/projects", token)
    assert time.monotonic() - start >= 0.2 and len(projects) == 2
    assert call(fake, "GET", "/api/v1/projects").status == 401  # auth still applies


def test_drop_closes_without_reply(fake, token):
    fake.script(method="GET", path="/api/v1/runtimes", action="drop")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionResetError)):
        call(fake, "GET", "/api/v1/runtimes", token=token)
    assert call(fake, "GET", "/api/v1/runtimes", token=token).status == 200


def test_drop_mid_body_sends_half(fake, token):
    fake.script(method="GET", path="/api/v1/runtimes", action="drop_mid_body", body="0123456789" * 10)
    conn = connect(fake)
    conn.request("GET", "/api/v1/runtimes", headers={"Authorization": "Bearer " + token})
    resp = conn.getresponse()
    assert (resp.status, resp.headers["Content-Length"]) == (200, "100")
    with pytest.raises(http.client.IncompleteRead) as e:
        resp.read()
    assert e.value.partial == b"0123456789" * 5
    conn.close()


@pytest.mark.parametrize("compress", [False, True])
def test_oversize(fake, token, compress):
    size = 3 * 1024 * 1024 + 17
    fake.script(method="GET", path="/api/v1/runtimes", action="oversize", size=size, gzip=compress)
    r = call(fake, "GET", "/api/v1/runtimes", token=token)
    body = gzip.decompress(r.body) if compress else r.body
    assert r.status == 200 and int(r.headers["Content-Length"]) == len(r.body)
    assert body == b"a" * size
    assert (len(r.body) < 100000) is compress


@pytest.mark.parametrize("script, status, location", [
    ({"location": "/api/v1/environments"}, 302, "/api/v1/environments"),
    ({"location": "http://127.0.0.1:9/elsewhere", "status": 307}, 307, "http://127.0.0.1:9/elsewhere"),
])
def test_redirect(fake, token, script, status, location):
    fake.script(method="GET", path="/api/v1/runtimes", action="redirect", **script)
    r = call(fake, "GET", "/api/v1/runtimes", token=token)
    assert (r.status, r.headers["Location"], r.body) == (status, location, b"")


@pytest.mark.parametrize("script", [
    {"method": "GET"}, {"path": "/x", "action": "explode"}, {"path": "/x", "times": -1},
    {"path": "/x", "json": 1, "body": "y"}, {"path": "/x", "statuss": 500},
    {"path": "/x", "body_b64": "***"}, {"path": "/x", "delay": "1"},
])
def test_invalid_scripts_are_refused(fake, script):
    with pytest.raises(harness.ControlError) as e:
        fake.script(**script)
    assert e.value.status == 400
    assert fake.scripts() == []


def test_reset_clears_scripts(fake, token):
    fake.script(method="GET", path="/api/v1/environments", status=500, times=0)
    fake.reset()
    assert call(fake, "GET", "/api/v1/environments", token=fake.token()).status == 200


# --------------------------------------------------------------------------
# Recording, counters, connections


def test_requests_are_recorded_exactly(fake):
    fake.script(method="POST", path="/api/v1/runtimes/a%2Fb:pause", status=204)
    conn = connect(fake)
    conn.putrequest("POST", "/api/v1/runtimes/a%2Fb:pause?x=1&x=2", skip_host=True,
                    skip_accept_encoding=True)
    for name, value in [("Host", "h"), ("X-Dup", "1"), ("x-dup", "2"), ("Content-Length", "4")]:
        conn.putheader(name, value)
    conn.endheaders(b"\xff\x00ab")
    conn.getresponse().read()
    call(fake, "GET", "/api/v1/environments", conn=conn)
    call(fake, "GET", "/_control/stats", conn=conn)  # never recorded
    recorded = fake.requests()
    assert recorded == [
        {"method": "POST", "path": "/api/v1/runtimes/a%2Fb:pause?x=1&x=2",
         "headers": [["Host", "h"], ["X-Dup", "1"], ["x-dup", "2"], ["Content-Length", "4"]],
         "body": "\ufffd\x00ab", "body_b64": base64.b64encode(b"\xff\x00ab").decode()},
        {"method": "GET", "path": "/api/v1/environments",
         "headers": recorded[1]["headers"], "body": None, "body_b64": None},
    ]


def test_empty_body_is_recorded_as_null_and_json_body_as_text(fake, token):
    call(fake, "POST", "/api/v1/runtimes/%s:pause" % RT_ALICE_DEV, token=token)
    call(fake, "PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, body={"title": "\u00e9"}, token=token)
    first, second = fake.requests()
    assert (first["body"], first["body_b64"]) == (None, None)
    assert ["Content-Length", "0"] in first["headers"]
    assert json.loads(second["body"]) == {"title": "\u00e9"}


def test_clear_requests(fake, token):
    call(fake, "GET", "/api/v1/runtimes", token=token)
    fake.clear_requests()
    assert fake.requests() == []
    call(fake, "GET", "/api/v1/projects", token=token)
    assert [r["path"] for r in fake.requests()] == ["/api/v1/projects"]


def test_stats_count_connections_and_requests(fake, token):
    conn = connect(fake)
    for _ in range(3):
        call(fake, "GET", "/api/v1/auth/config", conn=conn)
    call(fake, "POST", "/api/v1/auth/token", headers={"Authorization": "Bearer " + make_jwt()}, conn=conn)
    call(fake, "GET", "//api/v1/auth/config")
    assert fake.stats() == {"connections": 2, "auth_config_requests": 4, "token_requests": 1,
                            "requests": 5}
    fake.reset()
    assert fake.stats() == {"connections": 0, "auth_config_requests": 0, "token_requests": 0,
                            "requests": 0}


def test_connection_close_is_honoured(fake):
    sock = socket.create_connection(("127.0.0.1", fake.port), timeout=5)
    sock.sendall(b"GET /api/v1/auth/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    assert b"\r\nConnection: close" in head and b"\r\nContent-Length: %d" % len(body) in head
    assert json.loads(body) == {"cloud_api_domain": DOMAIN}


@pytest.mark.parametrize("raw", [
    b"NONSENSE\r\n\r\n",
    b"GET /api/v1/auth/config HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
    b"POST /api/v1/auth/token HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",  # client gives up
])
def test_malformed_requests_do_not_hurt_the_server(fake, raw):
    sock = socket.create_connection(("127.0.0.1", fake.port), timeout=5)
    sock.sendall(raw)
    sock.shutdown(socket.SHUT_WR)
    while sock.recv(65536):
        pass
    sock.close()
    assert call(fake, "GET", "/api/v1/auth/config").status == 200


def test_chunked_request_body(fake, token):
    conn = connect(fake)
    conn.request("PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, body=iter([b'{"title":', b'"chunky"}']),
                 headers={"Authorization": "Bearer " + token})  # an iterable body goes chunked
    resp = conn.getresponse()
    assert (resp.status, json.loads(resp.read())["title"]) == (200, "chunky")
    conn.close()
    assert ["Transfer-Encoding", "chunked"] in fake.requests()[0]["headers"]


def test_concurrent_clients(fake, token):
    fake.script(method="GET", path="/api/v1/projects", delay=0.05, json=[], times=0)
    errors, per_thread = [], 25

    def worker():
        conn = connect(fake)
        try:
            for i in range(per_thread):
                path = "/api/v1/projects" if i % 5 == 0 else "/api/v1/runtimes/" + RT_ALICE_DEV
                r = call(fake, "GET", path, token=token, conn=conn)
                if r.status != 200:
                    errors.append(r.status)
            r = call(fake, "PATCH", "/api/v1/runtimes/" + RT_ALICE_DEV, body={"size": "m"},
                     token=token, conn=conn)
            errors.extend([] if r.status == 200 else [r.status])
        except Exception as e:  # noqa: BLE001 - report from the main thread
            errors.append(e)
        finally:
            conn.close()

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert errors == []
    stats = fake.stats()
    assert (stats["connections"], stats["requests"]) == (8, 8 * (per_thread + 1))
    assert len(fake.requests()) == 8 * (per_thread + 1)


# --------------------------------------------------------------------------
# Process lifecycle and TLS


def _start_raw(*args):
    proc = subprocess.Popen([sys.executable, harness.SERVER, "--port", "0", *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = proc.stdout.readline()
    return proc, line


@pytest.mark.parametrize("stop", ["stdin-eof", "sigterm", "sigint"])
def test_startup_line_and_shutdown(stop):
    proc, line = _start_raw(*(["--exit-on-stdin-eof"] if stop == "stdin-eof" else []))
    try:
        info = json.loads(line)
        assert set(info) == {"url", "port"} and info["url"] == "http://127.0.0.1:%d" % info["port"]
        if stop == "stdin-eof":
            proc.stdin.close()
        else:
            proc.send_signal(signal.SIGTERM if stop == "sigterm" else signal.SIGINT)
        assert proc.wait(timeout=5) == 0
        assert proc.stdout.read() == b""  # exactly one line on stdout
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
        proc.stdout.close()


def test_without_sample_data():
    with harness.FakeInstance().start(sample_data=False) as fake:
        token = fake.token()
        assert get(fake, "/api/v1/runtimes", token) == []
        fake.reset()
        assert get(fake, "/api/v1/environments", fake.token()) == []


@pytest.mark.skipif(not os.path.exists("/usr/bin/ss") and not os.path.exists("/bin/ss"), reason="no ss")
def test_backlog_option_sets_the_listen_queue():
    # A listening socket's Send-Q column is the backlog it was given.
    with harness.FakeInstance(extra_args=["--backlog", "777"]) as fake:
        listed = subprocess.run(["ss", "-Hltn", "sport = :%d" % fake.port], capture_output=True, text=True,
                                timeout=30).stdout.split()
        assert listed[:3] == ["LISTEN", "0", "777"], listed
        assert fake.stats()["requests"] == 0


def test_backlog_must_be_positive():
    proc = subprocess.run([sys.executable, harness.SERVER, "--port", "0", "--backlog", "0"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert proc.returncode == 2 and proc.stdout == b""
    assert b"--backlog must be positive" in proc.stderr


def test_ipv6_loopback():
    if not socket.has_ipv6:
        pytest.skip("no IPv6")
    try:
        socket.socket(socket.AF_INET6).bind(("::1", 0))
    except OSError:
        pytest.skip("no IPv6 loopback")
    with harness.FakeInstance(host="::1").start() as fake:
        assert fake.url == "http://[::1]:%d" % fake.port
        assert fake.stats()["requests"] == 0


def _self_signed(tmp_path):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "fake instance")])
    now = datetime.now(timezone.utc)
    import ipaddress
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - timedelta(minutes=5)).not_valid_after(now + timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_file, key_file = tmp_path / "cert.pem", tmp_path / "key.pem"
    cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return str(cert_file), str(key_file)


def test_tls(tmp_path):
    cert, key = _self_signed(tmp_path)
    with harness.FakeInstance().start(tls_cert=cert, tls_key=key) as fake:
        assert fake.url == "https://127.0.0.1:%d" % fake.port
        ctx = ssl.create_default_context(cafile=cert)
        conn = http.client.HTTPSConnection("127.0.0.1", fake.port, context=ctx, timeout=5)
        for _ in range(2):
            r = call(fake, "GET", "/api/v1/auth/config", conn=conn)
            assert r.json() == {"cloud_api_domain": DOMAIN}
        conn.close()
        # A plain-text client must not wedge the server.
        with pytest.raises((http.client.HTTPException, ConnectionError)):
            plain = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=5)
            plain.request("GET", "/api/v1/auth/config")
            plain.getresponse().read()
        assert fake.stats() == {"connections": 2, "auth_config_requests": 2,
                                "token_requests": 0, "requests": 2}


def test_test_env_points_at_the_instance(fake):
    env = fake.test_env()
    assert env == {"ELVORA_SERVICE_ACCOUNT_ID": SA_ID,
                   "ELVORA_SERVICE_ACCOUNT_KEY": ACCOUNT["service_account_key"],
                   "ELVORA_INSTANCE_API_URL": fake.url}
    assert harness.test_env(fake.url) == env


# --------------------------------------------------------------------------
# Assistant

CHURN_THREAD = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50"
INVOICE_THREAD = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f"
UNTITLED_THREAD = "d1e2f3a4-b5c6-4789-8abc-def012345678"


def sse(body):
    """(event name or None, data) for each event of a complete stream body."""
    events = []
    for block in body.decode("utf-8").split("\n\n"):
        name, data = None, []
        for line in block.split("\n"):
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                data.append(line[len("data: "):])
        if name is not None or data:
            events.append((name, "\n".join(data)))
    return events


def open_stream(fake, token, thread=CHURN_THREAD, timeout=10):
    conn = connect(fake, timeout=timeout)
    conn.request("GET", "/api/v1/ivra/threads/%s/updates" % urllib.parse.quote(thread, safe=""),
                 headers={"Authorization": "Bearer " + token, "Accept": "text/event-stream"})
    return conn, conn.getresponse()


def read_stream(fake, token, thread=CHURN_THREAD):
    conn, resp = open_stream(fake, token, thread)
    try:
        return resp, resp.read()
    finally:
        close_stream(conn, resp)


def close_stream(conn, resp):
    resp.close()  # the response holds the socket open until it is closed too
    conn.close()


def stream_outcome(fake, timeout=3.0):
    deadline = time.monotonic() + timeout
    while True:
        entry = fake.ivra_state()["stream_log"][-1]
        if entry["outcome"] is not None or time.monotonic() > deadline:
            return entry


def post_prompt(fake, token, body, thread=None):
    path = "/api/v1/ivra/threads" + ("" if thread is None else "/%s/messages" % thread)
    return call(fake, "POST", path, body=body, token=token)


def test_providers_are_served_as_given(fake, token):
    providers = get(fake, "/api/v1/ivra/providers", token)
    assert [p["id"] for p in providers] == ["heron", "corvid", "etoile"]
    assert providers[2]["name"] == "\u00c9toile Mod\u00e8les"
    assert all(set(p) == {"id", "name", "default_model", "models"} for p in providers)
    custom = [{"id": "p", "name": "P", "enabled": True, "models": []}]
    fake.set_data(ivra_providers=custom)
    assert get(fake, "/api/v1/ivra/providers", token) == custom


@pytest.mark.parametrize("query, ids, total", [
    ("", [CHURN_THREAD, INVOICE_THREAD, UNTITLED_THREAD], 3),
    ("?limit=1", [CHURN_THREAD], 3),
    ("?offset=1&limit=1", [INVOICE_THREAD], 3),
    ("?offset=5", [], 3),
    ("?title=ROUNDING", [INVOICE_THREAD], 1),
    ("?title=", [CHURN_THREAD, INVOICE_THREAD], 2),
    ("?title=zzz&limit=0", [], 0),
])
def test_thread_listing_pages_and_searches_titles(fake, token, query, ids, total):
    page = get(fake, "/api/v1/ivra/threads" + query, token)
    assert [t["id"] for t in page["threads"]] == ids
    assert page["total"] == total
    for t in page["threads"]:
        assert "messages" not in t and "context_window_stats" not in t


@pytest.mark.parametrize("query", ["?limit=-1", "?offset=x"])
def test_thread_listing_refuses_bad_numbers(fake, token, query):
    assert call(fake, "GET", "/api/v1/ivra/threads" + query, token=token).status == 422


def test_thread_lookup(fake, token):
    thread = get(fake, "/api/v1/ivra/threads/" + CHURN_THREAD, token)
    assert thread["context_window_stats"]["input_tokens"] == 1834
    assert [m["role"] for m in thread["messages"]] == ["user", "assistant"]
    assert all(isinstance(m["created_at"], int) for m in thread["messages"])
    r = call(fake, "GET", "/api/v1/ivra/threads/nope", token=token)
    assert (r.status, r.json()) == (404, {"detail": "Thread not found"})
    fake.set_data(ivra_threads=[{"id": "a/b", "updated_at": "u", "extra": 1}])
    assert get(fake, "/api/v1/ivra/threads/a%2Fb", token) == {"id": "a/b", "updated_at": "u", "extra": 1}


def test_new_thread_and_messages(fake, token):
    r = post_prompt(fake, token, {"prompt": "Plan the\nrollout", "model": "hr-small-2",
                                  "runtime_uuid": RT_ALICE_DEV})
    assert r.status == 200, r.body
    thread_id = r.json()["thread_id"]
    assert r.json() == {"thread_id": thread_id, "status": "running"}
    listed = get(fake, "/api/v1/ivra/threads", token)
    assert listed["total"] == 4 and listed["threads"][0]["id"] == thread_id
    assert listed["threads"][0]["title"] == "Plan the"

    r = post_prompt(fake, token, {"prompt": "and then?"}, thread=thread_id)
    assert r.json() == {"thread_id": thread_id, "status": "running"}
    messages = get(fake, "/api/v1/ivra/threads/" + thread_id, token)["messages"]
    assert [(m["role"], m["content"]) for m in messages] == [("user", "Plan the\nrollout"), ("user", "and then?")]


@pytest.mark.parametrize("body, status, detail", [
    ([], 422, "request body must be a JSON object"),
    ({}, 422, "prompt must be a string"),
    ({"prompt": 1}, 422, "prompt must be a string"),
    ({"prompt": "p", "thread_id": "x"}, 422, "unknown field: thread_id"),
    ({"prompt": "p", "model": "HR Small 2"}, 422, "unknown model: HR Small 2"),
    ({"prompt": "p", "runtime_uuid": "nope"}, 404, "Runtime not found"),
])
@pytest.mark.parametrize("thread", [None, CHURN_THREAD])
def test_prompt_bodies_are_checked(fake, token, body, status, detail, thread):
    r = post_prompt(fake, token, body, thread=thread)
    assert (r.status, r.json()) == (status, {"detail": detail})


def test_message_to_unknown_thread(fake, token):
    r = post_prompt(fake, token, {"prompt": "p"}, thread="nope")
    assert (r.status, r.json()) == (404, {"detail": "Thread not found"})


def test_busy_thread_answers_409_for_the_scripted_posts(fake, token):
    fake.ivra(busy={CHURN_THREAD: 2})
    statuses = [post_prompt(fake, token, {"prompt": "p"}, thread=CHURN_THREAD).status for _ in range(3)]
    assert statuses == [409, 409, 200]
    r = post_prompt(fake, token, {"prompt": "p"}, thread=CHURN_THREAD)
    assert r.status == 200
    fake.ivra(busy={INVOICE_THREAD: 1})
    r = post_prompt(fake, token, {"prompt": "p"}, thread=INVOICE_THREAD)
    assert (r.status, r.json()) == (409, {"detail": "Thread is busy"})
    assert post_prompt(fake, token, {"prompt": "p"}).status == 200  # new threads are never busy
    assert fake.ivra_state()["busy"] == {CHURN_THREAD: 0, INVOICE_THREAD: 0}


@pytest.mark.parametrize("answers, statuses", [
    (None, ["stopping", "stopped", "stopped"]),
    (0, ["stopped", "stopped", "stopped"]),
    (2, ["stopping", "stopping", "stopped"]),
])
def test_stop_answers_stopping_then_stopped(fake, token, answers, statuses):
    if answers is not None:
        fake.ivra(stopping_answers=answers)
    stop = "/api/v1/ivra/threads/%s/stop" % CHURN_THREAD
    replies = [call(fake, "POST", stop, token=token).json() for _ in range(3)]
    assert replies == [{"thread_id": CHURN_THREAD, "status": s} for s in statuses]
    post_prompt(fake, token, {"prompt": "p"}, thread=CHURN_THREAD)  # a new reply starts over
    assert call(fake, "POST", stop, token=token).json()["status"] == statuses[0]
    assert call(fake, "POST", "/api/v1/ivra/threads/nope/stop", token=token).status == 404


def test_default_stream_replies_to_the_last_prompt(fake, token):
    post_prompt(fake, token, {"prompt": "hello  there"}, thread=CHURN_THREAD)
    resp, body = read_stream(fake, token)
    assert resp.status == 200
    assert resp.headers["Content-Type"] == "text/event-stream"
    assert resp.headers["Transfer-Encoding"] == "chunked"
    events = sse(body)
    text = "".join(json.loads(d)["delta"] for n, d in events if n == "response.output_text.delta")
    assert text == "You said: hello  there"
    assert events[-1] == ("thread.done", json.dumps({"thread_id": CHURN_THREAD}, separators=(",", ":")))
    messages = get(fake, "/api/v1/ivra/threads/" + CHURN_THREAD, token)["messages"]
    assert (messages[-1]["role"], messages[-1]["content"]) == ("assistant", "You said: hello  there")
    _, again = read_stream(fake, token)  # nothing pending: the thread is done at once
    assert sse(again) == [("thread.done", json.dumps({"thread_id": CHURN_THREAD}, separators=(",", ":")))]
    assert [e["outcome"] for e in fake.ivra_state()["stream_log"]] == ["ended", "ended"]


def test_updates_need_a_known_thread_and_a_token(fake, token):
    assert read_stream(fake, token, thread="nope")[0].status == 404
    assert call(fake, "GET", "/api/v1/ivra/threads/%s/updates" % CHURN_THREAD).status == 401


def test_scripted_events_are_written_exactly(fake, token):
    fake.stream(steps=[
        {"event": "a", "data": "line 1\nline 2"},
        {"data": {"k": "\u00e9", "n": [1]}},
        {"event": "thread.done"},
        {"raw": ": comment\r\ndata:x\r\n\r\n"},
        {"raw_b64": base64.b64encode(b"data: \xff\n\n").decode()},
    ])
    _, body = read_stream(fake, token)
    assert body == (b"event: a\ndata: line 1\ndata: line 2\n\n"
                    + 'data: {"k":"\u00e9","n":[1]}\n\n'.encode()
                    + b"event: thread.done\n\n"
                    + b": comment\r\ndata:x\r\n\r\ndata: \xff\n\n")
    assert fake.ivra_state()["stream_log"][-1] == {"thread_id": CHURN_THREAD, "script": 1, "events": 3,
                                                   "outcome": "ended"}


def test_each_step_is_flushed_before_a_pause(fake, token):
    fake.stream(steps=[{"event": "first"}, {"pause": 0.4}, {"event": "second"}])
    start = time.monotonic()
    conn, resp = open_stream(fake, token)
    first = resp.read1()  # returns only what was flushed before the pause
    rest = resp.read()
    close_stream(conn, resp)
    assert first == b"event: first\n\n" and rest == b"event: second\n\n"
    assert time.monotonic() - start >= 0.4


def test_hold_keeps_the_stream_open_until_the_client_leaves(fake, token):
    fake.stream(steps=[{"event": "a"}, {"hold": 30}, {"event": "never"}])
    conn, resp = open_stream(fake, token)
    assert resp.read1() == b"event: a\n\n"
    assert fake.ivra_state()["stream_log"][-1]["outcome"] is None
    close_stream(conn, resp)
    assert stream_outcome(fake) == {"thread_id": CHURN_THREAD, "script": 1, "events": 1,
                                    "outcome": "client_closed"}


def test_hold_times_out_and_goes_on(fake, token):
    fake.stream(steps=[{"hold": 0.2}, {"event": "after"}])
    _, body = read_stream(fake, token)
    assert body == b"event: after\n\n"


def test_drop_cuts_the_stream_mid_body(fake, token):
    fake.stream(steps=[{"event": "a"}, {"raw": "data: hal"}, {"drop": True}])
    conn, resp = open_stream(fake, token)
    with pytest.raises(http.client.IncompleteRead) as e:
        resp.read()
    close_stream(conn, resp)
    assert e.value.partial == b"event: a\n\ndata: hal"
    assert stream_outcome(fake)["outcome"] == "dropped"


def test_close_framing_ends_the_body_with_the_connection(fake, token):
    fake.stream(framing="close", steps=[{"event": "a"}])
    resp, body = read_stream(fake, token)
    assert "Transfer-Encoding" not in resp.headers and "Content-Length" not in resp.headers
    assert resp.headers["Connection"] == "close"
    assert body == b"event: a\n\n"


def test_refused_streams(fake, token):
    fake.stream(refuse=2, steps=[{"event": "thread.done"}])
    for _ in range(2):
        with pytest.raises((http.client.RemoteDisconnected, ConnectionResetError)):
            read_stream(fake, token)
    assert read_stream(fake, token)[1] == b"event: thread.done\n\n"
    fake.stream(refuse=1, refuse_with=503, steps=[])
    resp, body = read_stream(fake, token)
    assert (resp.status, json.loads(body)) == (503, {"detail": "Service Unavailable"})
    assert [e["outcome"] for e in fake.ivra_state()["stream_log"]] == ["refused", "refused", "ended", "refused"]


def test_stream_scripts_match_threads_in_order(fake, token):
    fake.stream(thread_id=INVOICE_THREAD, steps=[{"event": "invoice"}])
    fake.stream(times=2, steps=[{"event": "any"}])
    fake.stream(times=0, steps=[{"event": "always"}])
    bodies = [read_stream(fake, token, thread)[1] for thread in
              (CHURN_THREAD, INVOICE_THREAD, CHURN_THREAD, CHURN_THREAD, INVOICE_THREAD)]
    assert bodies == [b"event: any\n\n", b"event: invoice\n\n", b"event: any\n\n",
                      b"event: always\n\n", b"event: always\n\n"]
    assert [s["times"] for s in fake.streams()] == [0]
    fake.clear_streams()
    assert fake.streams() == []


def test_generated_events_carry_their_send_time(fake, token):
    fake.stream(steps=[{"generate": {"count": 20, "size": 100, "pause": 0.01}}, {"event": "thread.done"}])
    before_wall, before_mono = time.time_ns(), time.monotonic_ns()
    conn, resp = open_stream(fake, token)
    first = resp.read1()
    first_seen = time.monotonic_ns()
    rest = resp.read()
    close_stream(conn, resp)
    events = sse(first + rest)
    assert len(events) == 21 and events[-1] == ("thread.done", "")
    payloads = [json.loads(d) for n, d in events[:-1]]
    assert all(n == "response.output_text.delta" for n, _ in events[:-1])
    assert [p["seq"] for p in payloads] == list(range(20))
    assert payloads[0]["delta"] == ("abcdefghijklmnopqrstuvwxyz0123456789" * 3)[:100]
    assert all(before_wall <= p["sent_at_ns"] <= time.time_ns() for p in payloads)
    assert before_mono <= payloads[0]["sent_mono_ns"] <= first_seen
    assert sorted(p["sent_mono_ns"] for p in payloads) == [p["sent_mono_ns"] for p in payloads]
    assert first.count(b"\n\n") == 1, "each event is flushed on its own"
    assert stream_outcome(fake)["events"] == 21


def test_a_large_generated_stream_arrives_whole(fake, token):
    fake.stream(steps=[{"generate": {"count": 4096, "size": 4096}}, {"event": "thread.done"}])
    resp, body = read_stream(fake, token)
    assert len(body) > 16 * 1024 * 1024
    assert body.endswith(b"event: thread.done\n\n")


def test_stamped_deltas_start_with_their_send_time(fake, token):
    fake.stream(steps=[{"generate": {"count": 3, "size": 24, "stamp": True}}, {"event": "thread.done"}])
    resp, body = read_stream(fake, token)
    payloads = [json.loads(d) for n, d in sse(body)[:-1]]
    assert [p["delta"] for p in payloads] == ["%020d" % p["sent_mono_ns"] + "abcd" for p in payloads]


@pytest.mark.parametrize("script", [
    {"steps": {}}, {"steps": [{}]}, {"steps": [{"pause": -1}]}, {"steps": [{"drop": False}]},
    {"steps": [{"event": 1}]}, {"steps": [{"event": "a", "pause": 1}]}, {"steps": [{"raw": 1}]},
    {"steps": [{"raw_b64": "***"}]}, {"steps": [{"hold": "1"}]}, {"steps": [{"explode": True}]},
    {"steps": [{"generate": {"count": 1}}]}, {"steps": [{"generate": {"count": 1, "size": 1, "x": 1}}]},
    {"steps": [{"generate": {"count": 1, "size": 19, "stamp": True}}]},
    {"steps": [{"generate": {"count": 1, "size": 24, "stamp": 1}}]},
    {"refuse": -1}, {"refuse_with": "reset"}, {"refuse_with": 100}, {"framing": "gzip"},
    {"thread_id": 5}, {"times": 1.5}, {"steps": [], "extra": 1},
])
def test_invalid_stream_scripts_are_refused(fake, script):
    with pytest.raises(harness.ControlError) as e:
        fake.stream(**script)
    assert e.value.status == 400
    assert fake.streams() == []


@pytest.mark.parametrize("settings", [
    {"busy": []}, {"busy": {"t": -1}}, {"busy": {"t": True}}, {"stopping_answers": -1}, {"stop": 1},
])
def test_invalid_assistant_settings_are_refused(fake, settings):
    with pytest.raises(harness.ControlError) as e:
        fake.ivra(**settings)
    assert e.value.status == 400


def test_reset_clears_the_assistant(fake, token):
    fake.ivra(busy={CHURN_THREAD: 5}, stopping_answers=3)
    fake.stream(steps=[{"event": "x"}])
    post_prompt(fake, token, {"prompt": "p"})
    read_stream(fake, token)
    fake.reset()
    assert fake.ivra_state() == {"busy": {}, "stopping_answers": 1, "stop_calls": {}, "streams": [],
                                 "stream_log": []}
    assert get(fake, "/api/v1/ivra/threads", fake.token())["total"] == 3
