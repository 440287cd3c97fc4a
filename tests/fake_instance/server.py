#!/usr/bin/env python3
"""Fake Elvora instance API server used by every test layer.

Run `python3 server.py --port 0`; once listening it prints one JSON line,
{"url": ..., "port": ...}, on stdout. Tests steer it through /_control/
(no auth, never recorded):

  POST   reset      back to default settings and startup data; forgets
                    scripts, requests, tokens and counters
  GET|POST settings cloud_api_domain, token_ttl, token_expiration,
                    service_account_id, public_key
  GET|POST data     replace runtimes, environments, projects, profiles,
                    flows, flow_runs (served as given)
  GET|POST|DELETE script   queued scripted replies and faults
  GET|DELETE requests      what clients sent, in arrival order
  GET    stats      connections, auth_config_requests, token_requests, requests
  POST   token      an access token without the JWT exchange
  GET|POST ivra     the assistant's behaviour: busy threads, stop answers,
                    and what stream requests got (see Assistant below)
  POST|DELETE ivra/stream  queued scripted reply streams (see StreamScripts)

The assistant's providers and threads are data collections (ivra_providers,
ivra_threads). harness.py wraps all of this for Python tests.
"""

import argparse
import base64
import binascii
import copy
import gzip
import json
import os
import re
import secrets
import select
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
import uuid
import zlib
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

HERE = os.path.dirname(os.path.abspath(__file__))
ACCOUNT_FILE = os.path.join(HERE, "test_account.json")

JWT_HEADER = b'{"typ":"JWT","alg":"EdDSA"}'
JWT_CLAIM_KEYS = ["aud", "exp", "iat", "name", "service_account", "sub"]
JWT_LIFETIME = 300
JWT_CLOCK_SKEW = 120
DEFAULT_TOKEN_TTL = 3600
MAX_REQUEST_BODY = 64 * 1024 * 1024
NO_BODY_STATUSES = {204, 304}


# --------------------------------------------------------------------------
# Small helpers


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def now_iso():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_time(value):
    """ISO 8601 text or epoch seconds -> epoch seconds; None if unparseable."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if not isinstance(value, str) or not value.strip():
        return None
    text = value.strip()
    try:
        return float(text)
    except ValueError:
        pass
    if text[-1] in "zZ":
        text = text[:-1] + "+00:00"
    try:
        parsed = datetime.fromisoformat(text)
    except ValueError:
        return None
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=timezone.utc)
    return parsed.timestamp()


def flow_run_build(runtime):
    """A run always records a build; a workspace without a deployed build runs a
    throwaway one, named after the runtime so that sample data stays stable."""
    return runtime.get("build_uuid") or str(uuid.uuid5(uuid.NAMESPACE_URL, "build:" + str(runtime.get("uuid"))))


def flow_run_name(flow, created, suffix=None):
    """ingest_events + 2025-06-01T06:00:00Z -> ingest_events-20250601-060000."""
    stamp = created.rstrip("Z").replace("-", "").replace(":", "").replace("T", "-")
    return "-".join([flow, stamp] + ([suffix] if suffix else []))


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


_B64URL_CHARS = re.compile(r"[A-Za-z0-9_-]*")


def b64url_decode(segment):
    """Strict unpadded base64url: no '=', no stray characters, canonical bits."""
    if not _B64URL_CHARS.fullmatch(segment) or len(segment) % 4 == 1:
        raise ValueError("not unpadded base64url")
    raw = base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4))
    if base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii") != segment:
        raise ValueError("non-canonical base64url")
    return raw


def decode_public_key(text):
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError, TypeError):
        raise ValueError("public_key must be standard base64")
    if len(raw) != 32:
        raise ValueError("public_key must encode 32 bytes")
    return raw


def fold_slashes(path):
    """'//api/v1/x' -> '/api/v1/x': a base URL with a trailing slash is fine."""
    if path.startswith("/"):
        return "/" + path.lstrip("/")
    return path


def load_account(path=ACCOUNT_FILE):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


class ApiError(Exception):
    def __init__(self, status, detail, headers=()):
        super().__init__(detail)
        self.status = status
        self.detail = detail
        self.headers = list(headers)


class TokenError(Exception):
    pass


# --------------------------------------------------------------------------
# Service-account JWT


def verify_service_token(token, account_id, public_key, domain, now):
    """Raises TokenError with a short reason unless the token is acceptable."""
    parts = token.split(".")
    if len(parts) != 3:
        raise TokenError("expected three dot-separated segments")
    try:
        header, claims_raw, signature = (b64url_decode(p) for p in parts)
    except ValueError:
        raise TokenError("segments must be unpadded base64url")
    if header != JWT_HEADER:
        raise TokenError("unexpected header")
    if len(signature) != 64:
        raise TokenError("bad signature")
    try:
        Ed25519PublicKey.from_public_bytes(public_key).verify(
            signature, (parts[0] + "." + parts[1]).encode("ascii"))
    except (InvalidSignature, ValueError):
        raise TokenError("bad signature")
    try:
        claims = json.loads(claims_raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise TokenError("claims are not JSON")
    if not isinstance(claims, dict) or list(claims) != JWT_CLAIM_KEYS:
        raise TokenError("claims must be exactly " + ", ".join(JWT_CLAIM_KEYS) + " in that order")
    canonical = {
        json.dumps(claims, separators=(",", ":"), ensure_ascii=flag).encode("utf-8")
        for flag in (False, True)
    }
    if claims_raw not in canonical:
        raise TokenError("claims must be compact JSON")
    audience = "https://%s/auth/token" % domain
    if claims["aud"] != audience:
        raise TokenError("aud must be " + audience)
    for key in ("sub", "name", "service_account"):
        if claims[key] != account_id:
            raise TokenError(key + " does not match the service account")
    iat, exp = claims["iat"], claims["exp"]
    if not is_int(iat) or not is_int(exp):
        raise TokenError("iat and exp must be integers")
    if exp != iat + JWT_LIFETIME:
        raise TokenError("exp must be iat + %d" % JWT_LIFETIME)
    if abs(iat - now) > JWT_CLOCK_SKEW:
        raise TokenError("iat is too far from the server clock")


# --------------------------------------------------------------------------
# Sample data: enough for a newcomer to try every command in a sandbox.

ENV_PRODUCTION = "96b82d0d-5cfb-4e87-a9c4-5646f2298d30"
ENV_DEVELOPMENT = "5c68e4b1-d647-46d0-9e3a-c87322e95dea"
PROJECT_ANALYTICS = "1e97a3e7-afba-46d0-aa91-4780f3e48d2d"
PROJECT_BILLING = "99880e4f-50b0-41a5-9e25-db902bd33887"
RT_ALICE_DEV = "7967b039-7108-40bb-b3f9-96679e4baafa"
RT_BOB_SANDBOX = "f030afd6-5388-48bc-9f5e-e9e5f0a57daa"
RT_ANALYTICS_PROD = "8b330c4b-7627-4d08-9d80-c36a5c2f7593"
RT_BILLING_DEV = "4ca405be-874a-4323-a533-27183dff229e"
RT_BILLING_PROD = "f25c8e56-b7ae-454c-8bdd-345f8d13b155"

ANALYTICS_FLOWS = ["ingest_events", "build_sessions", "churn_features", "train_churn_model"]
BILLING_FLOWS = ["load_invoices", "reconcile_payments", "monthly_revenue_report"]


def _runtime(uuid_, id_, title, kind, project, env, build, created, updated, health,
             paused, profile, base, branch, automations, snooze):
    return {
        "uuid": uuid_, "id": id_, "title": title, "kind": kind,
        "project_uuid": project, "environment_uuid": env, "build_uuid": build,
        "created_at": created, "updated_at": updated, "health": health,
        "paused": paused, "profile": profile, "git_branch_base": base,
        "git_branch": branch, "enable_automations": automations,
        "auto_snooze_timeout_minutes": snooze,
    }


def sample_dataset():
    environments = [
        {"uuid": ENV_PRODUCTION, "id": "production", "title": "Production"},
        {"uuid": ENV_DEVELOPMENT, "id": "development", "title": "Development"},
    ]
    projects = [
        {"uuid": PROJECT_ANALYTICS, "id": "customer-analytics", "title": "Customer Analytics",
         "path": "data-platform/customer-analytics",
         "repository_uuid": "bd3a2e65-11c4-4e69-bb85-c57ce8f14838"},
        {"uuid": PROJECT_BILLING, "id": "billing-pipeline", "title": "Billing Pipeline",
         "path": "finance/billing-pipeline",
         "repository_uuid": "e527d15a-4040-4381-8d84-8f45eca7b107"},
    ]
    runtimes = [
        _runtime(RT_ALICE_DEV, "ws-d7d148", "alice-dev", "workspace", PROJECT_ANALYTICS,
                 ENV_DEVELOPMENT, None, "2025-05-12T08:30:00Z", "2025-06-03T07:58:12Z",
                 "running", False, "default", "main", "feature/churn-model", False, 60),
        _runtime(RT_BOB_SANDBOX, "ws-65ab77", "bob-sandbox", "workspace", PROJECT_ANALYTICS,
                 ENV_DEVELOPMENT, None, "2025-05-20T14:05:41Z", "2025-06-01T18:00:00Z",
                 None, True, "large-memory", "main", "spike/sessionization", False, 30),
        _runtime(RT_ANALYTICS_PROD, "dp-742489", "analytics-prod", "deployment",
                 PROJECT_ANALYTICS, ENV_PRODUCTION, "0a9d232d-050a-435b-8a3d-27d385e5b032",
                 "2025-03-02T10:00:00Z", "2025-06-02T06:00:03Z", "running", False,
                 "default", "main", "main", True, 0),
        _runtime(RT_BILLING_DEV, "ws-e864ed", "billing-dev", "workspace", PROJECT_BILLING,
                 ENV_DEVELOPMENT, None, "2025-04-18T09:12:30Z", "2025-06-02T16:47:09Z",
                 "failed", False, "small", "main", "fix/invoice-rounding", False, 120),
        _runtime(RT_BILLING_PROD, "dp-974e04", "billing-prod", "deployment", PROJECT_BILLING,
                 ENV_PRODUCTION, "7417ac22-8d62-4141-9f7e-8bb2ae729c07",
                 "2025-02-10T11:20:00Z", "2025-06-01T23:10:44Z", "degraded", False,
                 "large-memory", "main", "main", True, 0),
    ]
    profiles = [
        {"name": "default", "project_uuid": None, "branches": None},
        {"name": "small", "project_uuid": None, "branches": None},
        {"name": "large-memory", "project_uuid": None, "branches": None},
        {"name": "gpu-training", "project_uuid": PROJECT_ANALYTICS, "branches": None},
        {"name": "spark-preview", "project_uuid": PROJECT_ANALYTICS,
         "branches": ["feature/churn-model"]},
    ]
    flows = {
        RT_ALICE_DEV: list(ANALYTICS_FLOWS),
        RT_BOB_SANDBOX: list(ANALYTICS_FLOWS),
        RT_ANALYTICS_PROD: list(ANALYTICS_FLOWS),
        RT_BILLING_DEV: list(BILLING_FLOWS),
        RT_BILLING_PROD: list(BILLING_FLOWS),
    }
    builds = {r["uuid"]: flow_run_build(r) for r in runtimes}
    table = [
        (RT_ANALYTICS_PROD, "ingest_events", "2025-06-01T06:00:00Z", "succeeded", None),
        (RT_ANALYTICS_PROD, "build_sessions", "2025-06-01T06:20:00Z", "succeeded", None),
        (RT_ANALYTICS_PROD, "churn_features", "2025-06-01T06:45:00Z", "failed",
         {"type": "TaskFailed", "task": "join_orders",
          "message": "column 'customer_id' not found in orders"}),
        (RT_ANALYTICS_PROD, "ingest_events", "2025-06-02T06:00:00Z", "succeeded", None),
        (RT_ANALYTICS_PROD, "build_sessions", "2025-06-02T06:20:00Z", "succeeded", None),
        (RT_ANALYTICS_PROD, "churn_features", "2025-06-02T06:45:00Z", "succeeded", None),
        (RT_ANALYTICS_PROD, "train_churn_model", "2025-06-02T07:30:00Z", "running", None),
        (RT_ANALYTICS_PROD, "ingest_events", "2025-06-03T06:00:00Z", "queued", None),
        (RT_ALICE_DEV, "churn_features", "2025-06-03T08:02:17Z", "succeeded", None),
        (RT_ALICE_DEV, "train_churn_model", "2025-06-03T08:15:40Z", "cancelled", None),
        (RT_BILLING_PROD, "load_invoices", "2025-06-01T01:00:00Z", "succeeded", None),
        (RT_BILLING_PROD, "reconcile_payments", "2025-06-01T01:30:00Z", "failed",
         "payment provider export missing for 2025-05-31"),
        (RT_BILLING_PROD, "load_invoices", "2025-06-02T01:00:00Z", "succeeded", None),
        (RT_BILLING_PROD, "reconcile_payments", "2025-06-02T01:30:00Z", "succeeded", None),
        (RT_BILLING_PROD, "monthly_revenue_report", "2025-06-02T02:00:00Z", "succeeded", None),
        (RT_BILLING_DEV, "load_invoices", "2025-06-02T16:40:02Z", "failed",
         {"type": "ImportError", "message": "No module named 'decimal_utils'"}),
    ]
    flow_runs = [
        {"name": flow_run_name(flow, created),
         "flow": flow, "build_uuid": builds[rt], "runtime_uuid": rt, "status": status,
         "created_at": created, "error": error}
        for rt, flow, created, status, error in table
    ]
    return {
        "environments": environments, "projects": projects, "runtimes": runtimes,
        "profiles": profiles, "flows": flows, "flow_runs": flow_runs,
        "ivra_providers": sample_providers(), "ivra_threads": sample_threads(),
    }


def sample_providers():
    return [
        {"id": "heron", "name": "Heron AI", "default_model": "hr-large-2",
         "models": [{"id": "hr-large-2", "name": "HR Large 2"},
                    {"id": "hr-small-2", "name": "HR Small 2"}]},
        {"id": "corvid", "name": "Corvid Labs", "default_model": "corvid-pro",
         "models": [{"id": "corvid-pro", "name": "Corvid Pro"},
                    {"id": "corvid-flash", "name": "Corvid Flash"}]},
        {"id": "etoile", "name": "\u00c9toile Mod\u00e8les", "default_model": "eclair-1",
         "models": [{"id": "eclair-1", "name": "\u00c9clair 1"}]},
    ]


def _message(role, content, created_at):
    return {"role": role, "content": content, "created_at": created_at}


def sample_threads():
    return [
        {"id": "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50", "title": "Why did churn_features fail?",
         "updated_at": "2025-06-03T09:12:44Z",
         "messages": [
             _message("user", "Why did churn_features fail on analytics-prod?", 1748941950),
             _message("assistant", [{"type": "output_text",
                                     "text": "The join_orders task could not find the column "},
                                    {"type": "output_text", "text": "'customer_id' in orders."}],
                      1748941964),
         ],
         "context_window_stats": {"input_tokens": 1834, "max_tokens": 200000}},
        {"id": "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f", "title": "Invoice rounding fix",
         "updated_at": "2025-06-02T16:50:02Z",
         "messages": [
             _message("user", "How should billing-dev round invoice totals?", 1748882990),
             _message("assistant", "Round half to even at the line level, then sum.", 1748883002),
         ],
         "context_window_stats": {"input_tokens": 942}},
        {"id": "d1e2f3a4-b5c6-4789-8abc-def012345678", "title": None,
         "updated_at": "2025-05-30T08:00:00Z", "messages": []},
    ]


def empty_dataset():
    return {"environments": [], "projects": [], "runtimes": [], "profiles": [],
            "flows": {}, "flow_runs": [], "ivra_providers": [], "ivra_threads": []}


# --------------------------------------------------------------------------
# State: settings, data, tokens, recorded requests and counters.

COUNTERS = ("connections", "auth_config_requests", "token_requests", "requests")


class State:
    def __init__(self, account, sample_data=True):
        self.lock = threading.RLock()
        self.account = account
        self.sample_data = sample_data
        self.reset()

    def default_settings(self):
        return {
            "cloud_api_domain": self.account["cloud_api_domain"],
            "token_ttl": DEFAULT_TOKEN_TTL,
            "token_expiration": None,
            "service_account_id": self.account["service_account_id"],
            "public_key": self.account["public_key"],
        }

    def reset(self, sample_data=None):
        if sample_data is None:
            sample_data = self.sample_data
        with self.lock:
            self.settings = self.default_settings()
            self.data = sample_dataset() if sample_data else empty_dataset()
            self.tokens = {}
            self.requests = []
            self.counters = dict.fromkeys(COUNTERS, 0)
            self.generation = getattr(self, "generation", 0) + 1

    def count_connection(self):
        """Counts an accepted connection; returns a handle for uncount_connection."""
        with self.lock:
            self.counters["connections"] += 1
            return self.generation

    def uncount_connection(self, generation):
        # Connections opened for control calls (the harness's own) do not count.
        with self.lock:
            if generation == self.generation:
                self.counters["connections"] -= 1

    # -- settings

    def update_settings(self, changes):
        if not isinstance(changes, dict):
            raise ApiError(400, "settings must be a JSON object")
        checks = {
            "cloud_api_domain": lambda v: isinstance(v, str) and v != "",
            "token_ttl": is_int,
            "token_expiration": lambda v: v is None or (
                isinstance(v, (int, float)) and not isinstance(v, bool)),
            "service_account_id": lambda v: isinstance(v, str) and v != "",
            "public_key": lambda v: isinstance(v, str),
        }
        for key, value in changes.items():
            if key not in checks:
                raise ApiError(400, "unknown setting: " + key)
            if not checks[key](value):
                raise ApiError(400, "invalid value for " + key)
            if key == "public_key":
                try:
                    decode_public_key(value)
                except ValueError as e:
                    raise ApiError(400, str(e))
        with self.lock:
            self.settings.update(changes)
            return dict(self.settings)

    # -- tokens

    def issue_token(self):
        with self.lock:
            token = secrets.token_urlsafe(32)
            if self.settings["token_expiration"] is not None:
                expiration = self.settings["token_expiration"]
            else:
                expiration = int(time.time()) + self.settings["token_ttl"]
            self.tokens[token] = expiration
            return {"access_token": token, "expiration": expiration}

    def token_valid(self, token):
        with self.lock:
            return token in self.tokens

    # -- recording

    def record(self, method, target, headers, body):
        entry = {
            "method": method,
            "path": target,
            "headers": [[k, v] for k, v in headers],
            "body": body.decode("utf-8", errors="replace") if body else None,
            "body_b64": base64.b64encode(body).decode("ascii") if body else None,
        }
        routed = fold_slashes(target.partition("?")[0])
        with self.lock:
            self.requests.append(entry)
            self.counters["requests"] += 1
            if method == "GET" and routed == "/api/v1/auth/config":
                self.counters["auth_config_requests"] += 1
            elif method == "POST" and routed == "/api/v1/auth/token":
                self.counters["token_requests"] += 1

    # -- data

    def replace_data(self, changes):
        if not isinstance(changes, dict):
            raise ApiError(400, "data must be a JSON object")
        lists_of_objects = ("runtimes", "environments", "projects", "flow_runs",
                            "ivra_providers", "ivra_threads")
        for key, value in changes.items():
            if key in lists_of_objects:
                if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
                    raise ApiError(400, key + " must be an array of objects")
            elif key == "profiles":
                if not isinstance(value, list) or not all(isinstance(v, (str, dict)) for v in value):
                    raise ApiError(400, "profiles must be an array of names or objects")
            elif key == "flows":
                if not isinstance(value, dict) or not all(isinstance(v, list) for v in value.values()):
                    raise ApiError(400, "flows must map runtime uuids to arrays")
            else:
                raise ApiError(400, "unknown collection: " + key)
        with self.lock:
            for key, value in changes.items():
                self.data[key] = copy.deepcopy(value)

    def snapshot(self):
        with self.lock:
            return copy.deepcopy(self.data)

    def find(self, collection, key, value):
        for item in self.data[collection]:
            if item.get(key) == value:
                return item
        return None

    def resolve(self, collection, ref):
        """An environment or project by uuid, else by title (case-insensitive)."""
        found = self.find(collection, "uuid", ref)
        if found is not None:
            return found
        folded = ref.casefold()
        for item in self.data[collection]:
            title = item.get("title")
            if isinstance(title, str) and title.casefold() == folded:
                return item
        return None

    def runtime(self, runtime_uuid):
        found = self.find("runtimes", "uuid", runtime_uuid)
        if found is None:
            raise ApiError(404, "Runtime not found")
        return found


# --------------------------------------------------------------------------
# Scripted faults: FIFO replies matched before any normal handling.

SCRIPT_ACTIONS = {"drop", "drop_mid_body", "oversize", "redirect", "pass"}
SCRIPT_KEYS = {"method", "path", "query", "times", "status", "body", "json", "body_b64",
               "headers", "delay", "gzip", "action", "size", "location"}
DEFAULT_OVERSIZE = 16 * 1024 * 1024


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._scripts = []
        self._next_id = 1

    @staticmethod
    def validate(fields):
        if not isinstance(fields, dict):
            raise ApiError(400, "script must be a JSON object")
        unknown = set(fields) - SCRIPT_KEYS
        if unknown:
            raise ApiError(400, "unknown script fields: " + ", ".join(sorted(unknown)))
        if not isinstance(fields.get("path"), str):
            raise ApiError(400, "script needs a path")
        for key in ("method", "query", "body", "location", "body_b64"):
            if key in fields and not isinstance(fields[key], str):
                raise ApiError(400, key + " must be a string")
        if sum(k in fields for k in ("body", "json", "body_b64")) > 1:
            raise ApiError(400, "give at most one of body, json, body_b64")
        if "body_b64" in fields:
            try:
                base64.b64decode(fields["body_b64"], validate=True)
            except (binascii.Error, ValueError):
                raise ApiError(400, "body_b64 must be standard base64")
        times = fields.get("times", 1)
        if not is_int(times) or times < 0:
            raise ApiError(400, "times must be an integer >= 0")
        status = fields.get("status", 200)
        if not is_int(status) or not 200 <= status <= 999:
            # A 1xx is never a final reply; clients would wait for another.
            raise ApiError(400, "status must be an integer between 200 and 999")
        delay = fields.get("delay", 0)
        if isinstance(delay, bool) or not isinstance(delay, (int, float)) or delay < 0:
            raise ApiError(400, "delay must be a number of seconds >= 0")
        if not isinstance(fields.get("gzip", False), bool):
            raise ApiError(400, "gzip must be a boolean")
        headers = fields.get("headers", {})
        if not isinstance(headers, dict) or not all(
                isinstance(v, str) or (isinstance(v, list) and all(isinstance(x, str) for x in v))
                for v in headers.values()):
            raise ApiError(400, "headers must map names to strings or arrays of strings")
        action = fields.get("action")
        if action is not None and action not in SCRIPT_ACTIONS:
            raise ApiError(400, "unknown action: %s" % (action,))
        size = fields.get("size", DEFAULT_OVERSIZE)
        if not is_int(size) or size < 0:
            raise ApiError(400, "size must be an integer >= 0")

    def add(self, fields):
        self.validate(fields)
        script = dict(fields)
        if "method" in script:
            script["method"] = script["method"].upper()
        script.setdefault("times", 1)
        with self._lock:
            script["id"] = self._next_id
            self._next_id += 1
            script["remaining"] = script["times"]
            self._scripts.append(script)
            return dict(script)

    def take(self, method, path, query):
        with self._lock:
            for i, script in enumerate(self._scripts):
                if script.get("method", method) != method or script["path"] != path:
                    continue
                if "query" in script and script["query"] != query:
                    continue
                if script["times"]:
                    script["remaining"] -= 1
                    if script["remaining"] <= 0:
                        del self._scripts[i]
                return dict(script)
        return None

    def pending(self):
        with self._lock:
            return [dict(s) for s in self._scripts]

    def clear(self):
        with self._lock:
            self._scripts.clear()

    # -- replying

    @staticmethod
    def payload(script):
        if "json" in script:
            return dumps(script["json"]), "application/json"
        if "body" in script:
            return script["body"].encode("utf-8"), "text/plain; charset=utf-8"
        if "body_b64" in script:
            return base64.b64decode(script["body_b64"]), "application/octet-stream"
        return b"", None

    def respond(self, handler, script):
        """Play a script on the handler. Returns False when normal handling continues."""
        if script.get("delay"):
            time.sleep(script["delay"])
        action = script.get("action")
        if action == "pass":
            return False
        if action == "drop":
            handler.close_connection = True
            return True
        status = script.get("status", 302 if action == "redirect" else 200)
        headers = []
        if action == "redirect":
            headers.append(("Location", script.get("location", "/")))
        if action == "oversize":
            self._send_oversize(handler, status, script, headers)
            return True
        body, content_type = self.payload(script)
        if script.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        if content_type:
            headers.insert(0, ("Content-Type", content_type))
        headers = merge_headers(headers, script.get("headers", {}))
        if action == "drop_mid_body":
            handler.start_reply(status, headers + [("Content-Length", str(len(body)))], close=True)
            handler.wfile.write(body[:len(body) // 2])
            handler.wfile.flush()
            return True
        handler.send_reply(status, body, headers)
        return True

    @staticmethod
    def _send_oversize(handler, status, script, headers):
        size = script.get("size", DEFAULT_OVERSIZE)
        chunk = b"a" * 65536
        headers.append(("Content-Type", "application/json"))
        if script.get("gzip"):
            # Compress as we go so a huge decompressed size costs little memory.
            comp = zlib.compressobj(9, zlib.DEFLATED, 31)
            parts, left = [], size
            while left > 0:
                parts.append(comp.compress(chunk[:min(left, len(chunk))]))
                left -= len(chunk)
            parts.append(comp.flush())
            body = b"".join(parts)
            headers.append(("Content-Encoding", "gzip"))
            handler.send_reply(status, body, merge_headers(headers, script.get("headers", {})))
            return
        headers = merge_headers(headers, script.get("headers", {}))
        handler.start_reply(status, headers + [("Content-Length", str(size))])
        left = size
        while left > 0:
            n = min(left, len(chunk))
            handler.wfile.write(chunk[:n])
            left -= n


def merge_headers(defaults, extra):
    """Script headers replace defaults of the same name (case-insensitive)."""
    names = {k.lower() for k in extra}
    merged = [(k, v) for k, v in defaults if k.lower() not in names]
    for name, value in extra.items():
        for v in (value if isinstance(value, list) else [value]):
            merged.append((name, v))
    return merged


# --------------------------------------------------------------------------
# Routing


class Route:
    """A method and a path pattern like /api/v1/runtimes/{uuid}:pause.

    Patterns match raw path segments: a '{name}:action' segment needs the raw
    segment to end in ':action'; captured values are percent-decoded.
    """

    def __init__(self, method, pattern, handler, auth=True):
        self.method = method
        self.handler = handler
        self.auth = auth
        self.segments = []
        for segment in pattern.strip("/").split("/"):
            m = re.fullmatch(r"\{(\w+)\}(?::(\w+))?", segment)
            if m:
                self.segments.append(("param", m.group(1), m.group(2)))
            else:
                self.segments.append(("literal", segment, None))

    def match(self, raw_segments):
        if len(raw_segments) != len(self.segments):
            return None
        params = {}
        for raw, (kind, name, action) in zip(raw_segments, self.segments):
            if kind == "literal":
                if unquote(raw) != name:
                    return None
                continue
            if action is not None:
                suffix = ":" + action
                if not raw.endswith(suffix):
                    return None
                raw = raw[:-len(suffix)]
            value = unquote(raw)
            if value == "":
                return None
            params[name] = value
        return params


class Router:
    def __init__(self, routes):
        self.routes = routes

    def resolve(self, method, path):
        """-> (route, params); raises ApiError 404/405."""
        if not path.startswith("/"):
            # Absolute-form target: drop scheme and authority.
            path = "/" + path.partition("://")[2].partition("/")[2]
        raw_segments = fold_slashes(path)[1:].split("/")
        allowed = []
        for route in self.routes:
            params = route.match(raw_segments)
            if params is None:
                continue
            if route.method == method:
                return route, params
            allowed.append(route.method)
        if allowed:
            raise ApiError(405, "Method Not Allowed", [("Allow", ", ".join(sorted(set(allowed))))])
        raise ApiError(404, "Not Found")


class Request:
    def __init__(self, method, target, headers, body, params):
        self.method = method
        self.target = target
        self.headers = headers
        self.body = body
        self.params = params
        query = target.partition("?")[2]
        self.query = {k: v[-1] for k, v in parse_qs(query, keep_blank_values=True).items()}

    def json(self, status=422, required=True):
        if not self.body:
            if required:
                raise ApiError(status, "request body must be JSON")
            return None
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(status, "request body is not valid JSON")

    def json_object(self, status=422):
        value = self.json(status)
        if not isinstance(value, dict):
            raise ApiError(status, "request body must be a JSON object")
        return value


class Reply:
    def __init__(self, status, payload=None, headers=()):
        self.status = status
        self.payload = payload
        self.headers = list(headers)


# --------------------------------------------------------------------------
# Instance API


RUNTIME_UPDATES = {
    # body key -> (runtime key, type check)
    "title": ("title", lambda v: isinstance(v, str) and v != ""),
    "working_git_branch": ("git_branch", lambda v: isinstance(v, str) and v != ""),
    "base_git_branch": ("git_branch_base", lambda v: isinstance(v, str) and v != ""),
    "profile_name": ("profile", lambda v: isinstance(v, str) and v != ""),
    "size": (None, lambda v: isinstance(v, str) or is_int(v)),
    "storage_size": (None, lambda v: isinstance(v, str) or is_int(v)),
    "enable_automations": ("enable_automations", lambda v: isinstance(v, bool)),
    "auto_snooze_timeout_minutes": ("auto_snooze_timeout_minutes",
                                    lambda v: is_int(v) and v >= 0),
}
CREATE_REQUIRED = ("title", "environment", "project", "profile_name", "working_git_branch")
DEFAULT_FLOW_RUN_LIMIT = 100


class InstanceApi:
    def __init__(self, state):
        self.state = state
        # Sizes have no field on the runtime object; kept aside per runtime.
        self.sizes = {}

    def routes(self):
        r = Route
        return [
            r("GET", "/api/v1/auth/config", self.auth_config, auth=False),
            r("POST", "/api/v1/auth/token", self.auth_token, auth=False),
            r("GET", "/api/v1/runtimes", self.list_runtimes),
            r("POST", "/api/v1/runtimes/{uuid}:pause", self.pause_runtime),
            r("POST", "/api/v1/runtimes/{uuid}:resume", self.resume_runtime),
            r("GET", "/api/v1/runtimes/{uuid}", self.get_runtime),
            r("PATCH", "/api/v1/runtimes/{uuid}", self.update_runtime),
            r("DELETE", "/api/v1/runtimes/{uuid}", self.delete_runtime),
            r("GET", "/api/v1/runtimes/{uuid}/flows", self.list_flows),
            r("POST", "/api/v1/runtimes/{uuid}/flows/{flow}:run", self.run_flow),
            r("POST", "/api/v1/workspaces", self.create_workspace),
            r("POST", "/api/v1/deployments", self.create_deployment),
            r("GET", "/api/v1/environments", self.list_environments),
            r("GET", "/api/v1/projects", self.list_projects),
            r("GET", "/api/v1/profiles", self.list_profiles),
            r("GET", "/api/v1/flow-runs", self.list_flow_runs),
            r("GET", "/api/v1/flow-runs/{name}", self.get_flow_run),
        ]

    def authorized(self, headers):
        scheme, _, token = (headers.get("Authorization") or "").partition(" ")
        return scheme.lower() == "bearer" and self.state.token_valid(token.strip())

    # -- auth

    def auth_config(self, req):
        with self.state.lock:
            return Reply(200, {"cloud_api_domain": self.state.settings["cloud_api_domain"]})

    def auth_token(self, req):
        scheme, _, token = (req.headers.get("Authorization") or "").partition(" ")
        with self.state.lock:
            s = dict(self.state.settings)
        try:
            if scheme.lower() != "bearer" or not token.strip():
                raise TokenError("missing bearer token")
            verify_service_token(token.strip(), s["service_account_id"],
                                 decode_public_key(s["public_key"]), s["cloud_api_domain"],
                                 time.time())
        except TokenError as e:
            raise ApiError(401, "invalid service account token: %s" % e)
        return Reply(200, self.state.issue_token())

    # -- runtimes

    def list_runtimes(self, req):
        q = req.query
        st = self.state
        with st.lock:
            result = []
            for rt in st.data["runtimes"]:
                if "id" in q and (rt.get("id") is None or str(rt.get("id")) != q["id"]):
                    continue
                if "title" in q and not _same_title(rt.get("title"), q["title"]):
                    continue
                if "kind" in q and rt.get("kind") != q["kind"]:
                    continue
                if "project" in q and not self._refers(
                        "projects", rt.get("project_uuid"), q["project"]):
                    continue
                if "environment" in q and not self._refers(
                        "environments", rt.get("environment_uuid"), q["environment"]):
                    continue
                result.append(rt)
            return Reply(200, copy.deepcopy(result))

    def _refers(self, collection, item_uuid, ref):
        if item_uuid == ref:
            return True
        item = self.state.find(collection, "uuid", item_uuid) if item_uuid else None
        return item is not None and _same_title(item.get("title"), ref)

    def get_runtime(self, req):
        with self.state.lock:
            return Reply(200, copy.deepcopy(self.state.runtime(req.params["uuid"])))

    def update_runtime(self, req):
        body = req.json_object()
        for key, value in body.items():
            if key not in RUNTIME_UPDATES:
                raise ApiError(422, "unknown field: " + key)
            if not RUNTIME_UPDATES[key][1](value):
                raise ApiError(422, "invalid value for " + key)
        with self.state.lock:
            rt = self.state.runtime(req.params["uuid"])
            for key, value in body.items():
                field = RUNTIME_UPDATES[key][0]
                if field is None:
                    self.sizes.setdefault(rt.get("uuid"), {})[key] = value
                else:
                    rt[field] = value
            rt["updated_at"] = now_iso()
            return Reply(200, copy.deepcopy(rt))

    def _set_paused(self, req, paused):
        with self.state.lock:
            rt = self.state.runtime(req.params["uuid"])
            rt["paused"] = paused
            if not paused:
                rt["health"] = "running"
            rt["updated_at"] = now_iso()
            return Reply(200, copy.deepcopy(rt))

    def pause_runtime(self, req):
        return self._set_paused(req, True)

    def resume_runtime(self, req):
        return self._set_paused(req, False)

    def delete_runtime(self, req):
        st = self.state
        with st.lock:
            rt = st.runtime(req.params["uuid"])
            st.data["runtimes"] = [r for r in st.data["runtimes"] if r is not rt]
            st.data["flows"].pop(rt.get("uuid"), None)
            st.data["flow_runs"] = [f for f in st.data["flow_runs"]
                                    if f.get("runtime_uuid") != rt.get("uuid")]
            self.sizes.pop(rt.get("uuid"), None)
        return Reply(204)

    def create_workspace(self, req):
        return self._create_runtime(req, "workspace")

    def create_deployment(self, req):
        return self._create_runtime(req, "deployment")

    def _create_runtime(self, req, kind):
        body = req.json_object()
        for key in CREATE_REQUIRED:
            if key not in body:
                raise ApiError(422, "missing field: " + key)
        for key in ("environment", "project"):
            if not isinstance(body[key], str) or not body[key]:
                raise ApiError(422, "invalid value for " + key)
        for key, value in body.items():
            if key in ("environment", "project"):
                continue
            if key not in RUNTIME_UPDATES:
                raise ApiError(422, "unknown field: " + key)
            if not RUNTIME_UPDATES[key][1](value):
                raise ApiError(422, "invalid value for " + key)
        st = self.state
        with st.lock:
            env = st.resolve("environments", body["environment"])
            if env is None:
                raise ApiError(404, "Environment not found")
            project = st.resolve("projects", body["project"])
            if project is None:
                raise ApiError(404, "Project not found")
            stamp = now_iso()
            rt = _runtime(
                str(uuid.uuid4()), ("ws-" if kind == "workspace" else "dp-") + secrets.token_hex(3),
                body["title"], kind, project.get("uuid"), env.get("uuid"),
                str(uuid.uuid4()) if kind == "deployment" else None, stamp, stamp, "running",
                False, body["profile_name"], body.get("base_git_branch", "main"),
                body["working_git_branch"], body.get("enable_automations", False),
                body.get("auto_snooze_timeout_minutes", 60 if kind == "workspace" else 0))
            st.data["runtimes"].append(rt)
            self.sizes[rt["uuid"]] = {k: body[k] for k in ("size", "storage_size") if k in body}
            # A new runtime sees the flows its project's other runtimes have.
            flows = []
            for other in st.data["runtimes"]:
                if other.get("project_uuid") == rt["project_uuid"] and other.get("uuid") in st.data["flows"]:
                    flows = copy.deepcopy(st.data["flows"][other["uuid"]])
                    break
            st.data["flows"][rt["uuid"]] = flows
            return Reply(201, copy.deepcopy(rt))

    # -- environments, projects, profiles

    def _titled(self, collection, req):
        with self.state.lock:
            items = self.state.data[collection]
            if "title" in req.query:
                items = [i for i in items if _same_title(i.get("title"), req.query["title"])]
            return Reply(200, copy.deepcopy(items))

    def list_environments(self, req):
        return self._titled("environments", req)

    def list_projects(self, req):
        return self._titled("projects", req)

    def list_profiles(self, req):
        q = req.query
        st = self.state
        with st.lock:
            project_uuid, branch = None, q.get("branch")
            if "runtime_uuid" in q:
                rt = st.runtime(q["runtime_uuid"])
                project_uuid = rt.get("project_uuid")
                if branch is None:
                    branch = rt.get("git_branch")
            if "project" in q:
                project = st.resolve("projects", q["project"])
                if project is None:
                    raise ApiError(404, "Project not found")
                project_uuid = project.get("uuid")
            names = []
            for profile in st.data["profiles"]:
                if isinstance(profile, str):
                    names.append(profile)
                    continue
                if project_uuid is not None and profile.get("project_uuid") not in (None, project_uuid):
                    continue
                branches = profile.get("branches")
                if branch is not None and branches is not None and branch not in branches:
                    continue
                names.append(profile.get("name"))
            return Reply(200, names)

    # -- flows and flow runs

    def list_flows(self, req):
        st = self.state
        with st.lock:
            rt = st.runtime(req.params["uuid"])
            return Reply(200, [f if isinstance(f, dict) else {"name": f}
                               for f in st.data["flows"].get(rt.get("uuid"), [])])

    def run_flow(self, req):
        body = req.json(required=False)
        if body is not None and (not isinstance(body, dict) or set(body) - {"spec"}):
            raise ApiError(422, 'body must be empty or {"spec": ...}')
        st = self.state
        with st.lock:
            rt = st.runtime(req.params["uuid"])
            flow = req.params["flow"]
            names = [f.get("name") if isinstance(f, dict) else f
                     for f in st.data["flows"].get(rt.get("uuid"), [])]
            if flow not in names:
                raise ApiError(404, "Flow not found")
            created = now_iso()
            st.data["flow_runs"].append({
                "name": flow_run_name(flow, created, secrets.token_hex(3)),
                "flow": flow, "build_uuid": flow_run_build(rt),
                "runtime_uuid": rt.get("uuid"), "status": "queued",
                "created_at": created, "error": None,
            })
        return Reply(200, {"event_uuid": str(uuid.uuid4()), "event_type": "flow_run_requested"})

    def _flow_runtime(self, req):
        runtime_uuid = req.query.get("runtime_uuid")
        if not runtime_uuid:
            raise ApiError(422, "runtime_uuid is required")
        return self.state.runtime(runtime_uuid)

    def list_flow_runs(self, req):
        q = req.query
        offset = _query_int(q, "offset", 0)
        limit = _query_int(q, "limit", DEFAULT_FLOW_RUN_LIMIT)
        since = _query_time(q, "since")
        until = _query_time(q, "until")
        st = self.state
        with st.lock:
            rt = self._flow_runtime(req)
            runs = []
            for index, run in enumerate(st.data["flow_runs"]):
                if run.get("runtime_uuid") != rt.get("uuid"):
                    continue
                if "status" in q and run.get("status") not in q["status"].split(","):
                    continue
                if "flow" in q and run.get("flow") != q["flow"]:
                    continue
                if since is not None or until is not None:
                    created = parse_time(run.get("created_at"))
                    if created is None:
                        continue
                    if since is not None and created < since:
                        continue
                    if until is not None and created >= until:
                        continue
                runs.append((parse_time(run.get("created_at")) or 0.0, index, run))
            # Newest first; among equal timestamps the later arrival first.
            runs.sort(key=lambda t: (t[0], t[1]), reverse=True)
            page = [copy.deepcopy(r) for _, _, r in runs[offset:offset + limit]]
            return Reply(200, {"items": page, "truncated": len(runs) > offset + limit})

    def get_flow_run(self, req):
        st = self.state
        with st.lock:
            rt = self._flow_runtime(req)
            for run in st.data["flow_runs"]:
                if run.get("name") == req.params["name"] and run.get("runtime_uuid") == rt.get("uuid"):
                    return Reply(200, copy.deepcopy(run))
        raise ApiError(404, "Flow run not found")


def _same_title(title, wanted):
    return isinstance(title, str) and title.casefold() == wanted.casefold()


def _query_int(query, name, default):
    if name not in query:
        return default
    try:
        value = int(query[name])
    except ValueError:
        raise ApiError(422, name + " must be an integer")
    if value < 0:
        raise ApiError(422, name + " must be >= 0")
    return value


def _query_time(query, name):
    if name not in query:
        return None
    value = parse_time(query[name])
    if value is None:
        raise ApiError(422, name + " must be an ISO 8601 time or epoch seconds")
    return value


# --------------------------------------------------------------------------
# Assistant: providers, threads, busy phases, stop answers and reply streams.

DEFAULT_THREAD_LIMIT = 20
DEFAULT_STOPPING_ANSWERS = 1
DEFAULT_HOLD_SECONDS = 60
PROMPT_KEYS = {"prompt", "model", "runtime_uuid"}
STREAM_SCRIPT_KEYS = {"thread_id", "times", "refuse", "refuse_with", "framing", "steps"}
GENERATE_KEYS = {"count", "size", "event", "pause", "stamp"}
STAMP_DIGITS = 20  # a generated delta that carries its send time starts with it
GENERATED_EVENT = "response.output_text.delta"
FILLER = b"abcdefghijklmnopqrstuvwxyz0123456789"


def _is_seconds(value):
    return not isinstance(value, bool) and isinstance(value, (int, float)) and value >= 0


def _validate_step(step):
    if not isinstance(step, dict) or not step:
        raise ApiError(400, "each step must be a non-empty JSON object")
    keys = set(step)
    if keys & {"event", "data"}:
        if keys - {"event", "data"}:
            raise ApiError(400, "an event step holds only event and data")
        if "event" in step and not isinstance(step["event"], str):
            raise ApiError(400, "event must be a string")
        return
    if len(keys) != 1:
        raise ApiError(400, "a step has exactly one of event/data, raw, raw_b64, pause, hold, drop, generate")
    kind, value = next(iter(step.items()))
    if kind == "raw":
        ok = isinstance(value, str)
    elif kind == "raw_b64":
        try:
            base64.b64decode(value, validate=True)
            ok = isinstance(value, str)
        except (binascii.Error, ValueError, TypeError):
            ok = False
    elif kind == "pause":
        ok = _is_seconds(value)
    elif kind == "hold":
        ok = value is True or _is_seconds(value)
    elif kind == "drop":
        ok = value is True
    elif kind == "generate":
        ok = (isinstance(value, dict) and not set(value) - GENERATE_KEYS
              and is_int(value.get("count")) and value["count"] >= 0
              and is_int(value.get("size")) and value["size"] >= 0
              and isinstance(value.get("event", ""), str) and _is_seconds(value.get("pause", 0))
              and isinstance(value.get("stamp", False), bool)
              and (not value.get("stamp") or value["size"] >= STAMP_DIGITS))
    else:
        raise ApiError(400, "unknown step: " + kind)
    if not ok:
        raise ApiError(400, "invalid value for step " + kind)


class StreamScripts:
    """FIFO of scripted reply streams, taken by GETs of a thread's updates.

    A script is a JSON object:
      thread_id    only streams of this thread take it (any thread when absent)
      times        streams it serves (default 1; 0 = every one)
      refuse       matching requests refused before the first stream (default 0)
      refuse_with  "drop" (close without a reply, the default) or a status like 503
      framing      "chunked" (default) or "close" (the body ends with the connection)
      steps        played in order, each written and flushed as one chunk; the
                   stream then ends cleanly unless a step ended it:
        {"event": name, "data": text or JSON}  one event; either key may be left
                                     out; text with newlines gives several data lines
        {"raw": text} / {"raw_b64": base64}   bytes as they are
        {"pause": seconds}
        {"hold": seconds or true}    keep the stream open until the client closes
                                     it (true: up to 60 s), then go on
        {"drop": true}               close the connection mid-body
        {"generate": {"count": N, "size": S, "event": name, "pause": seconds,
                      "stamp": bool}}
                                     N events (text deltas unless named), each with
                                     data {"delta": S ASCII bytes, "seq": i,
                                     "sent_at_ns": wall clock, "sent_mono_ns":
                                     CLOCK_MONOTONIC}, both in ns, taken just
                                     before the event is written; with stamp
                                     (S >= 20) the delta starts with sent_mono_ns
                                     as 20 decimal digits, so a reader of the
                                     text alone knows when it was sent
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._scripts = []
        self._next_id = 1

    @staticmethod
    def validate(fields):
        if not isinstance(fields, dict):
            raise ApiError(400, "stream script must be a JSON object")
        unknown = set(fields) - STREAM_SCRIPT_KEYS
        if unknown:
            raise ApiError(400, "unknown stream script fields: " + ", ".join(sorted(unknown)))
        if "thread_id" in fields and not isinstance(fields["thread_id"], str):
            raise ApiError(400, "thread_id must be a string")
        for key in ("times", "refuse"):
            if not is_int(fields.get(key, 0)) or fields.get(key, 0) < 0:
                raise ApiError(400, key + " must be an integer >= 0")
        refuse_with = fields.get("refuse_with", "drop")
        if refuse_with != "drop" and not (is_int(refuse_with) and 200 <= refuse_with <= 999):
            raise ApiError(400, 'refuse_with must be "drop" or a status between 200 and 999')
        if fields.get("framing", "chunked") not in ("chunked", "close"):
            raise ApiError(400, 'framing must be "chunked" or "close"')
        steps = fields.get("steps", [])
        if not isinstance(steps, list):
            raise ApiError(400, "steps must be an array")
        for step in steps:
            _validate_step(step)

    def add(self, fields):
        self.validate(fields)
        script = {"times": 1, "refuse": 0, "refuse_with": "drop", "framing": "chunked", "steps": []}
        script.update(copy.deepcopy(fields))
        with self._lock:
            script["id"] = self._next_id
            self._next_id += 1
            script["remaining"] = script["times"]
            self._scripts.append(script)
            return copy.deepcopy(script)

    def take(self, thread_id):
        """-> (script, refused) for the first script matching the thread, or None."""
        with self._lock:
            for i, script in enumerate(self._scripts):
                if script.get("thread_id", thread_id) != thread_id:
                    continue
                if script["refuse"] > 0:
                    script["refuse"] -= 1
                    return copy.deepcopy(script), True
                if script["times"]:
                    script["remaining"] -= 1
                    if script["remaining"] <= 0:
                        del self._scripts[i]
                return copy.deepcopy(script), False
        return None

    def pending(self):
        with self._lock:
            return copy.deepcopy(self._scripts)

    def clear(self):
        with self._lock:
            self._scripts.clear()

    def reset(self):
        with self._lock:
            self._scripts.clear()
            self._next_id = 1


class Assistant:
    """What the assistant does beyond its data.

    busy              thread id -> how many more message posts answer 409
    stopping_answers  stop requests since the thread's last message that answer
                      "stopping" before the thread reports "stopped" (default 1)
    stream_log        one entry per updates request: thread_id, script (id or
                      null), events written, and outcome: "refused", "ended"
                      (body finished), "dropped", "client_closed" (the client went
                      away mid-stream) or "reset"; null while still streaming
    """

    def __init__(self, state):
        self.state = state
        self.lock = threading.Lock()
        self.streams = StreamScripts()
        self.reset()

    def reset(self):
        with self.lock:
            self.busy = {}
            self.stopping_answers = DEFAULT_STOPPING_ANSWERS
            self.stop_calls = {}
            self.pending = {}  # thread id -> the prompt whose reply has not streamed yet
            self.stream_log = []
        self.streams.reset()

    def snapshot(self):
        with self.lock:
            return {"busy": dict(self.busy), "stopping_answers": self.stopping_answers,
                    "stop_calls": dict(self.stop_calls), "streams": self.streams.pending(),
                    "stream_log": copy.deepcopy(self.stream_log)}

    def update(self, changes):
        if not isinstance(changes, dict):
            raise ApiError(400, "ivra settings must be a JSON object")
        unknown = set(changes) - {"busy", "stopping_answers"}
        if unknown:
            raise ApiError(400, "unknown ivra settings: " + ", ".join(sorted(unknown)))
        busy = changes.get("busy", {})
        if not isinstance(busy, dict) or not all(is_int(v) and v >= 0 for v in busy.values()):
            raise ApiError(400, "busy must map thread ids to integers >= 0")
        answers = changes.get("stopping_answers", 0)
        if not is_int(answers) or answers < 0:
            raise ApiError(400, "stopping_answers must be an integer >= 0")
        with self.lock:
            self.busy.update(busy)
            if "stopping_answers" in changes:
                self.stopping_answers = answers
        return self.snapshot()

    def take_busy(self, thread_id):
        with self.lock:
            left = self.busy.get(thread_id, 0)
            if left <= 0:
                return False
            self.busy[thread_id] = left - 1
            return True

    def posted(self, thread_id, prompt):
        with self.lock:
            self.pending[thread_id] = prompt
            self.stop_calls.pop(thread_id, None)

    def take_pending(self, thread_id):
        with self.lock:
            return self.pending.pop(thread_id, None)

    def stop(self, thread_id):
        with self.lock:
            calls = self.stop_calls.get(thread_id, 0) + 1
            self.stop_calls[thread_id] = calls
            return "stopping" if calls <= self.stopping_answers else "stopped"

    def log_stream(self, thread_id, script_id):
        entry = {"thread_id": thread_id, "script": script_id, "events": 0, "outcome": None}
        with self.lock:
            self.stream_log.append(entry)
        return entry

    def note(self, entry, **changes):
        with self.lock:
            entry.update(changes)


def _thread_summary(thread):
    return {k: copy.deepcopy(v) for k, v in thread.items() if k not in ("messages", "context_window_stats")}


def _reply_steps(thread_id, prompt):
    """The default stream: the reply to the last prompt in a few deltas, then done."""
    steps = []
    if prompt is not None:
        for piece in re.findall(r"\S+\s*", "You said: " + prompt):
            steps.append({"event": "response.output_text.delta", "data": {"delta": piece}})
    steps.append({"event": "thread.done", "data": {"thread_id": thread_id}})
    return steps


def _event_bytes(step):
    lines = []
    if "event" in step:
        lines.append("event: " + step["event"])
    if "data" in step:
        data = step["data"]
        text = data if isinstance(data, str) else json.dumps(data, separators=(",", ":"), ensure_ascii=False)
        lines.extend("data: " + line for line in text.split("\n"))
    return ("\n".join(lines) + "\n\n").encode("utf-8")


class StreamReply:
    """A reply stream, written straight to the connection."""

    def __init__(self, assistant, thread_id, script, refused):
        self.assistant = assistant
        self.thread_id = thread_id
        self.script = script
        self.refused = refused

    def play(self, handler):
        entry = self.assistant.log_stream(self.thread_id, self.script.get("id"))
        handler.close_connection = True
        if self.refused:
            self.assistant.note(entry, outcome="refused")
            status = self.script["refuse_with"]
            if status != "drop":
                handler.send_json(status, {"detail": "Service Unavailable"})
            return
        self.chunked = self.script["framing"] == "chunked"
        self.generation = self.assistant.state.generation
        headers = [("Content-Type", "text/event-stream"), ("Cache-Control", "no-cache")]
        if self.chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        outcome = "ended"
        try:
            handler.start_reply(200, headers, close=True)
            for step in self.script["steps"]:
                outcome = self._step(handler, step, entry)
                if outcome is not None:
                    break
            else:
                outcome = "ended"
                if self.chunked:
                    handler.wfile.write(b"0\r\n\r\n")
        except (OSError, ssl.SSLError):
            outcome = "client_closed"
        self.assistant.note(entry, outcome=outcome)

    def _send(self, handler, data):
        if not data:
            return
        if self.chunked:
            data = b"%x\r\n" % len(data) + data + b"\r\n"
        handler.wfile.write(data)

    def _count(self, entry):
        with self.assistant.lock:
            entry["events"] += 1

    def _step(self, handler, step, entry):
        """Plays one step; returns the outcome when it ended the stream."""
        if "event" in step or "data" in step:
            self._send(handler, _event_bytes(step))
            self._count(entry)
        elif "raw" in step:
            self._send(handler, step["raw"].encode("utf-8"))
        elif "raw_b64" in step:
            self._send(handler, base64.b64decode(step["raw_b64"]))
        elif "pause" in step:
            time.sleep(step["pause"])
        elif "hold" in step:
            seconds = DEFAULT_HOLD_SECONDS if step["hold"] is True else step["hold"]
            held = self._hold(handler, seconds)
            if held is not None:
                return held
        elif "drop" in step:
            return "dropped"
        elif "generate" in step:
            self._generate(handler, step["generate"], entry)
        return None

    def _hold(self, handler, seconds):
        sock = handler.connection
        deadline = time.monotonic() + seconds
        while True:
            if self.assistant.state.generation != self.generation:
                return "reset"
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                readable, _, _ = select.select([sock], [], [], min(left, 0.05))
            except (OSError, ValueError):
                return "client_closed"
            if not readable:
                continue
            try:
                if not sock.recv(4096):
                    return "client_closed"
            except ssl.SSLWantReadError:
                continue
            except OSError:
                return "client_closed"

    def _generate(self, handler, options, entry):
        size = options["size"]
        stamp = options.get("stamp", False)
        filler = (FILLER * (size // len(FILLER) + 1))[:size - STAMP_DIGITS if stamp else size]
        name = options.get("event", GENERATED_EVENT).encode("utf-8")
        head = b"event: " + name + b'\ndata: {"delta":"'
        rest = filler + b'","seq":'
        pause = options.get("pause", 0)
        for seq in range(options["count"]):
            wall, mono = time.time_ns(), time.monotonic_ns()
            tail = b'%d,"sent_at_ns":%d,"sent_mono_ns":%d}\n\n' % (seq, wall, mono)
            self._send(handler, b"".join((head, b"%020d" % mono if stamp else b"", rest, tail)))
            self._count(entry)
            if pause:
                time.sleep(pause)


class AssistantApi:
    def __init__(self, state, assistant):
        self.state = state
        self.assistant = assistant

    def routes(self):
        r = Route
        return [
            r("GET", "/api/v1/ivra/providers", self.list_providers),
            r("GET", "/api/v1/ivra/threads", self.list_threads),
            r("POST", "/api/v1/ivra/threads", self.create_thread),
            r("GET", "/api/v1/ivra/threads/{thread}", self.get_thread),
            r("POST", "/api/v1/ivra/threads/{thread}/messages", self.post_message),
            r("POST", "/api/v1/ivra/threads/{thread}/stop", self.stop_thread),
            r("GET", "/api/v1/ivra/threads/{thread}/updates", self.updates),
        ]

    def _thread(self, thread_id):
        for thread in self.state.data["ivra_threads"]:
            if thread.get("id") == thread_id:
                return thread
        raise ApiError(404, "Thread not found")

    def list_providers(self, req):
        with self.state.lock:
            return Reply(200, copy.deepcopy(self.state.data["ivra_providers"]))

    def list_threads(self, req):
        q = req.query
        offset = _query_int(q, "offset", 0)
        limit = _query_int(q, "limit", DEFAULT_THREAD_LIMIT)
        with self.state.lock:
            threads = self.state.data["ivra_threads"]
            if "title" in q:
                wanted = q["title"].casefold()
                threads = [t for t in threads
                           if isinstance(t.get("title"), str) and wanted in t["title"].casefold()]
            page = [_thread_summary(t) for t in threads[offset:offset + limit]]
            return Reply(200, {"threads": page, "total": len(threads)})

    def get_thread(self, req):
        with self.state.lock:
            return Reply(200, copy.deepcopy(self._thread(req.params["thread"])))

    def _prompt(self, req):
        body = req.json_object()
        unknown = set(body) - PROMPT_KEYS
        if unknown:
            raise ApiError(422, "unknown field: " + sorted(unknown)[0])
        if not isinstance(body.get("prompt"), str):
            raise ApiError(422, "prompt must be a string")
        with self.state.lock:
            if "model" in body:
                known = {m.get("id") for p in self.state.data["ivra_providers"]
                         for m in (p.get("models") or []) if isinstance(m, dict)}
                if body["model"] not in known:
                    raise ApiError(422, "unknown model: %s" % (body["model"],))
            if "runtime_uuid" in body:
                if not isinstance(body["runtime_uuid"], str):
                    raise ApiError(422, "runtime_uuid must be a string")
                self.state.runtime(body["runtime_uuid"])
        return body

    def create_thread(self, req):
        prompt = self._prompt(req)["prompt"]
        thread_id = str(uuid.uuid4())
        title = prompt.strip().split("\n", 1)[0][:80] or None
        with self.state.lock:
            self.state.data["ivra_threads"].insert(0, {
                "id": thread_id, "title": title, "updated_at": now_iso(),
                "messages": [_message("user", prompt, int(time.time()))],
                "context_window_stats": {"input_tokens": len(prompt) // 4 + 1},
            })
        self.assistant.posted(thread_id, prompt)
        return Reply(200, {"thread_id": thread_id, "status": "running"})

    def post_message(self, req):
        prompt = self._prompt(req)["prompt"]
        thread_id = req.params["thread"]
        with self.state.lock:
            thread = self._thread(thread_id)
            if self.assistant.take_busy(thread_id):
                raise ApiError(409, "Thread is busy")
            if not isinstance(thread.get("messages"), list):
                thread["messages"] = []
            thread["messages"].append(_message("user", prompt, int(time.time())))
            thread["updated_at"] = now_iso()
        self.assistant.posted(thread_id, prompt)
        return Reply(200, {"thread_id": thread_id, "status": "running"})

    def stop_thread(self, req):
        thread_id = req.params["thread"]
        with self.state.lock:
            self._thread(thread_id)
        return Reply(200, {"thread_id": thread_id, "status": self.assistant.stop(thread_id)})

    def updates(self, req):
        thread_id = req.params["thread"]
        with self.state.lock:
            thread = self._thread(thread_id)
        taken = self.assistant.streams.take(thread_id)
        if taken is not None:
            script, refused = taken
            return StreamReply(self.assistant, thread_id, script, refused)
        prompt = self.assistant.take_pending(thread_id)
        if prompt is not None:
            with self.state.lock:
                if isinstance(thread.get("messages"), list):
                    thread["messages"].append(_message("assistant", "You said: " + prompt, int(time.time())))
        script = {"refuse_with": "drop", "framing": "chunked", "steps": _reply_steps(thread_id, prompt)}
        return StreamReply(self.assistant, thread_id, script, False)


# --------------------------------------------------------------------------
# Control interface (no auth, never recorded)


class ControlApi:
    def __init__(self, state, faults, api, assistant):
        self.state = state
        self.faults = faults
        self.api = api
        self.assistant = assistant

    def routes(self):
        r = Route
        return [
            r("POST", "/_control/reset", self.reset, auth=False),
            r("GET", "/_control/settings", self.get_settings, auth=False),
            r("POST", "/_control/settings", self.set_settings, auth=False),
            r("GET", "/_control/data", self.get_data, auth=False),
            r("POST", "/_control/data", self.set_data, auth=False),
            r("GET", "/_control/script", self.list_scripts, auth=False),
            r("POST", "/_control/script", self.add_script, auth=False),
            r("DELETE", "/_control/script", self.clear_scripts, auth=False),
            r("GET", "/_control/requests", self.get_requests, auth=False),
            r("DELETE", "/_control/requests", self.clear_requests, auth=False),
            r("GET", "/_control/stats", self.get_stats, auth=False),
            r("POST", "/_control/token", self.mint_token, auth=False),
            r("GET", "/_control/ivra", self.get_ivra, auth=False),
            r("POST", "/_control/ivra", self.set_ivra, auth=False),
            r("GET", "/_control/ivra/stream", self.list_streams, auth=False),
            r("POST", "/_control/ivra/stream", self.add_stream, auth=False),
            r("DELETE", "/_control/ivra/stream", self.clear_streams, auth=False),
        ]

    def reset(self, req):
        body = req.json(status=400, required=False) or {}
        sample = body.get("sample_data") if isinstance(body, dict) else None
        if sample is not None and not isinstance(sample, bool):
            raise ApiError(400, "sample_data must be a boolean")
        self.faults.clear()
        with self.state.lock:
            self.state.reset(sample)
            self.api.sizes.clear()
        self.assistant.reset()
        return Reply(200, {"ok": True})

    def get_settings(self, req):
        with self.state.lock:
            return Reply(200, dict(self.state.settings))

    def set_settings(self, req):
        return Reply(200, self.state.update_settings(req.json(status=400)))

    def get_data(self, req):
        return Reply(200, self.state.snapshot())

    def set_data(self, req):
        self.state.replace_data(req.json(status=400))
        return Reply(200, {"ok": True})

    def list_scripts(self, req):
        return Reply(200, self.faults.pending())

    def add_script(self, req):
        return Reply(200, self.faults.add(req.json(status=400)))

    def clear_scripts(self, req):
        self.faults.clear()
        return Reply(200, {"ok": True})

    def get_requests(self, req):
        with self.state.lock:
            return Reply(200, copy.deepcopy(self.state.requests))

    def clear_requests(self, req):
        with self.state.lock:
            self.state.requests.clear()
        return Reply(200, {"ok": True})

    def get_stats(self, req):
        with self.state.lock:
            return Reply(200, dict(self.state.counters))

    def mint_token(self, req):
        # Lets tests reach resource endpoints without signing a JWT.
        return Reply(200, self.state.issue_token())

    def get_ivra(self, req):
        return Reply(200, self.assistant.snapshot())

    def set_ivra(self, req):
        return Reply(200, self.assistant.update(req.json(status=400)))

    def list_streams(self, req):
        return Reply(200, self.assistant.streams.pending())

    def add_stream(self, req):
        return Reply(200, self.assistant.streams.add(req.json(status=400)))

    def clear_streams(self, req):
        self.assistant.streams.clear()
        return Reply(200, {"ok": True})


# --------------------------------------------------------------------------
# HTTP plumbing


class BadRequest(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "elvora-fake-instance/1.0"
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def setup(self):
        self.connection_generation = self.server.state.count_connection()
        self.first_request = True
        if isinstance(self.request, ssl.SSLSocket):
            # Handshake here, in the connection's own thread, not in accept().
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def parse_request(self):
        # The stdlib folds a leading '//' in self.path; keep the target as sent.
        words = str(self.raw_requestline, "iso-8859-1").rstrip("\r\n").split()
        self.raw_target = words[1] if len(words) >= 2 else ""
        return super().parse_request()

    def __getattr__(self, name):
        # Any method (GET, PATCH, PURGE, ...) goes through the same dispatcher.
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake-instance: %s - %s\n" % (self.address_string(), fmt % args))

    def send_error(self, code, message=None, explain=None):
        # Errors raised by the stdlib parser (bad request line, huge headers).
        self.close_connection = True
        try:
            self.send_reply(code, dumps({"detail": message or self.responses.get(code, ("",))[0]}),
                            [("Content-Type", "application/json")])
        except OSError:
            pass

    # -- writing

    def start_reply(self, status, headers, close=False, body=b""):
        """Sends the head, and with it `body` in the same write: a reply in one
        segment, as servers usually send a small one, wakes its reader once."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        has_connection = any(name.lower() == "connection" for name, _ in headers)
        if (close or self.close_connection) and not has_connection:
            self.send_header("Connection", "close")
        self.close_connection = self.close_connection or close
        self._headers_buffer.append(b"\r\n")
        if body:
            self._headers_buffer.append(body)
        self.flush_headers()

    def send_reply(self, status, body=b"", headers=()):
        headers = list(headers)
        names = {k.lower() for k, _ in headers}
        close = False
        if "content-length" in names:
            close = True  # a caller-chosen length cannot be trusted for framing
        elif status >= 200 and status not in NO_BODY_STATUSES:
            headers.append(("Content-Length", str(len(body))))
        if status in NO_BODY_STATUSES or status < 200:
            body = b""
        self.start_reply(status, headers, close=close, body=b"" if self.command == "HEAD" else body)

    def send_json(self, status, payload, headers=()):
        if payload is None and status in NO_BODY_STATUSES:
            self.send_reply(status, b"", headers)
            return
        self.send_reply(status, dumps(payload), [("Content-Type", "application/json")] + list(headers))

    # -- reading

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            return self._read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.strip().isdigit():
            raise BadRequest("invalid Content-Length")
        n = int(length)
        if n > MAX_REQUEST_BODY:
            raise BadRequest("request body too large")
        data = self.rfile.read(n)
        if len(data) != n:
            raise BadRequest("request body shorter than Content-Length")
        return data

    def _read_chunked(self):
        parts, total = [], 0
        while True:
            line = self.rfile.readline(65537)
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("invalid chunk size")
            if size == 0:
                while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(parts)
            total += size
            if total > MAX_REQUEST_BODY:
                raise BadRequest("request body too large")
            parts.append(self.rfile.read(size))
            self.rfile.readline(65537)

    # -- dispatching

    def dispatch(self):
        try:
            self._dispatch()
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError,
                socket.timeout):
            self.close_connection = True
        except Exception:
            self.close_connection = True
            traceback.print_exc(file=sys.stderr)
            try:
                self.send_json(500, {"detail": "internal error in the fake instance"})
            except OSError:
                pass

    def _dispatch(self):
        server = self.server
        method = self.command
        target = self.raw_target
        path, _, query = target.partition("?")
        try:
            body = self.read_body()
        except BadRequest as e:
            self.close_connection = True
            self.send_json(400, {"detail": str(e)})
            return
        routed = fold_slashes(path)
        first, self.first_request = self.first_request, False
        if routed == "/_control" or routed.startswith("/_control/"):
            if first:
                self.server.state.uncount_connection(self.connection_generation)
            self._handle(server.control_router, method, target, path, body)
            return
        server.state.record(method, target, self.headers.items(), body)
        script = server.faults.take(method, path, query)
        if script is not None and server.faults.respond(self, script):
            return
        self._handle(server.api_router, method, target, path, body)

    def _handle(self, router, method, target, path, body):
        try:
            route, params = router.resolve(method, path)
            if route.auth and not self.server.api.authorized(self.headers):
                raise ApiError(401, "Not authenticated", [("WWW-Authenticate", "Bearer")])
            reply = route.handler(Request(method, target, self.headers, body, params))
        except ApiError as e:
            self.send_json(e.status, {"detail": e.detail}, e.headers)
            return
        if isinstance(reply, StreamReply):
            reply.play(self)
            return
        self.send_json(reply.status, reply.payload, reply.headers)


class FakeInstanceServer(ThreadingHTTPServer):
    daemon_threads = True
    # Closing never waits for handlers: a client may keep a connection open forever.
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, state, ssl_context=None, verbose=False, backlog=None):
        if backlog is not None:
            self.request_queue_size = backlog  # read by listen() in the base constructor
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.state = state
        self.faults = Faults()
        self.api = InstanceApi(state)
        self.assistant = Assistant(state)
        self.control = ControlApi(state, self.faults, self.api, self.assistant)
        self.api_router = Router(self.api.routes() + AssistantApi(state, self.assistant).routes())
        self.control_router = Router(self.control.routes())
        self.ssl_context = ssl_context
        self.verbose = verbose
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = super().get_request()
        if self.ssl_context is not None:
            sock = self.ssl_context.wrap_socket(sock, server_side=True,
                                                do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, OSError):  # resets, timeouts, failed TLS handshakes
            if self.verbose:
                sys.stderr.write("fake-instance: connection error: %r\n" % (exc,))
            return
        super().handle_error(request, client_address)

    @property
    def url(self):
        host, port = self.server_address[:2]
        if ":" in host:
            host = "[%s]" % host
        return "%s://%s:%d" % ("https" if self.ssl_context else "http", host, port)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Fake Elvora instance API server for tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--no-sample-data", action="store_true")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--account", default=ACCOUNT_FILE, help="service account JSON file")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    parser.add_argument("--backlog", type=int, help="listen backlog (default %d); load benchmarks open many "
                        "connections at once" % FakeInstanceServer.request_queue_size)
    args = parser.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        parser.error("only loopback hosts are allowed")
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")

    ssl_context = None
    if args.tls_cert:
        ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_context.load_cert_chain(args.tls_cert, args.tls_key)

    host = "127.0.0.1" if args.host == "localhost" else args.host
    state = State(load_account(args.account), sample_data=not args.no_sample_data)
    if args.backlog is not None and args.backlog < 1:
        parser.error("--backlog must be positive")
    server = FakeInstanceServer((host, args.port), state, ssl_context, args.verbose, args.backlog)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    if args.exit_on_stdin_eof:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except Exception:
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    sys.stdout.write(json.dumps({"url": server.url, "port": server.server_address[1]}) + "\n")
    sys.stdout.flush()
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
