"""Start and steer the fake instance server from Python tests.

    with FakeInstance() as fake:
        env = fake.test_env()        # ELVORA_* variables for the test account
        fake.script(method="GET", path="/api/v1/runtimes", status=503)
        ...
        fake.requests()              # what the client sent
        fake.stream(steps=[...])     # a scripted assistant reply stream
"""

import json
import os
import selectors
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "server.py")
ACCOUNT_FILE = os.path.join(HERE, "test_account.json")


def load_account():
    with open(ACCOUNT_FILE, "r", encoding="utf-8") as f:
        return json.load(f)


def test_env(url):
    """The three environment variables a client needs for the test account."""
    account = load_account()
    return {
        "ELVORA_SERVICE_ACCOUNT_ID": account["service_account_id"],
        "ELVORA_SERVICE_ACCOUNT_KEY": account["service_account_key"],
        "ELVORA_INSTANCE_API_URL": url,
    }


test_env.__test__ = False  # not a pytest test, even when imported into a test module


class ControlError(RuntimeError):
    def __init__(self, status, detail):
        super().__init__("control call failed with %s: %s" % (status, detail))
        self.status = status
        self.detail = detail


class FakeInstance:
    def __init__(self, host="127.0.0.1", startup_timeout=10.0, extra_args=()):
        self.host = host
        self.startup_timeout = startup_timeout
        self.extra_args = list(extra_args)
        self.process = None
        self.url = None
        self.port = None
        self._ssl = None

    # -- lifecycle

    def start(self, tls_cert=None, tls_key=None, sample_data=True):
        if self.process is not None:
            raise RuntimeError("fake instance already started")
        cmd = [sys.executable, SERVER, "--host", self.host, "--port", "0", "--exit-on-stdin-eof"]
        if tls_cert or tls_key:
            cmd += ["--tls-cert", tls_cert, "--tls-key", tls_key]
        if not sample_data:
            cmd.append("--no-sample-data")
        cmd += self.extra_args
        self.process = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            line = self._read_startup_line()
            info = json.loads(line)
        except Exception:
            self.stop()
            raise
        self.url, self.port = info["url"], info["port"]
        if self.url.startswith("https://"):
            # Control calls only; clients under test verify the certificate themselves.
            self._ssl = ssl.create_default_context()
            self._ssl.check_hostname = False
            self._ssl.verify_mode = ssl.CERT_NONE
        return self

    def _read_startup_line(self):
        sel = selectors.DefaultSelector()
        sel.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + self.startup_timeout
        data = b""
        try:
            while b"\n" not in data:
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    raise RuntimeError("fake instance did not report its address in time")
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    raise RuntimeError("fake instance exited before listening (rc=%s)"
                                       % self.process.wait())
                data += chunk
        finally:
            sel.close()
        return data.split(b"\n", 1)[0].decode("utf-8")

    def stop(self):
        proc, self.process = self.process, None
        if proc is None:
            return
        try:
            proc.stdin.close()  # the server exits on stdin EOF
        except OSError:
            pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stdout.close()

    def __enter__(self):
        if self.process is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- control interface

    def control(self, method, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode("utf-8")
        req = urllib.request.Request(self.url + "/_control/" + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=30, context=self._ssl) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            body = e.read()
            try:
                detail = json.loads(body).get("detail")
            except (ValueError, AttributeError):
                detail = body.decode("utf-8", "replace")
            raise ControlError(e.code, detail) from None

    def reset(self, sample_data=None):
        return self.control("POST", "reset", {} if sample_data is None else {"sample_data": sample_data})

    def settings(self, **kw):
        return self.control("POST", "settings", kw)

    def script(self, **kw):
        return self.control("POST", "script", kw)

    def scripts(self):
        return self.control("GET", "script")

    def clear_scripts(self):
        return self.control("DELETE", "script")

    def requests(self):
        return self.control("GET", "requests")

    def clear_requests(self):
        return self.control("DELETE", "requests")

    def stats(self):
        return self.control("GET", "stats")

    def set_data(self, **collections):
        return self.control("POST", "data", collections)

    def data(self):
        return self.control("GET", "data")

    def token(self):
        """A valid access token without going through the JWT exchange."""
        return self.control("POST", "token")["access_token"]

    # -- assistant

    def ivra(self, **kw):
        """Busy threads and stop answers: ivra(busy={thread: posts}, stopping_answers=n)."""
        return self.control("POST", "ivra", kw)

    def ivra_state(self):
        """Busy counts, stop calls, pending stream scripts and the log of served streams."""
        return self.control("GET", "ivra")

    def stream(self, **kw):
        """Queues one scripted reply stream; see StreamScripts in server.py."""
        return self.control("POST", "ivra/stream", kw)

    def streams(self):
        return self.control("GET", "ivra/stream")

    def clear_streams(self):
        return self.control("DELETE", "ivra/stream")

    def test_env(self):
        return test_env(self.url)
