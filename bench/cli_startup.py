#!/usr/bin/env python3
"""What a command costs beyond the work it does.

Against the fake instance on loopback, compares in one run:
  - `elvora-tools workspace list` with a bare interpreter start plus one curl
    process making the same three HTTP calls (auth config, token, list);
  - `python3 -c "import elvora_tools.core"` with a bare interpreter start;
  - the module's own part of its import: importing it against loading
    libcurl alone (its dependency closure, whose constructors run at load,
    is the same for every libcurl program), both in an interpreter that has
    imported _ctypes, paired run by run;
  - the same part timed inside the interpreter around the import statement,
    after libcurl is loaded: free of the noise of two process starts.
The variants are interleaved run by run; the table shows medians and ratios.

    python3 bench/cli_startup.py [--runs 40]
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import time

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))
import harness  # noqa: E402


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def service_account_jwt(account, domain):
    """The token-exchange JWT, signed here so that curl only sends it."""
    seed = base64.urlsafe_b64decode(account["service_account_key"] + "=" * (-len(account["service_account_key"]) % 4))
    now = int(time.time())
    sa = account["service_account_id"]
    claims = {"aud": "https://%s/auth/token" % domain, "exp": now + 300, "iat": now, "name": sa,
              "service_account": sa, "sub": sa}
    signing_input = b64url(b'{"typ":"JWT","alg":"EdDSA"}') + "." + b64url(
        json.dumps(claims, separators=(",", ":")).encode("utf-8"))
    signature = Ed25519PrivateKey.from_private_bytes(seed).sign(signing_input.encode("ascii"))
    return signing_input + "." + b64url(signature)


def find_program():
    search = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    path = shutil.which("elvora-tools", path=search)
    if path is None:
        sys.exit("elvora-tools is not installed: run `pip install .` first")
    return path


def libcurl_name():
    """The soname the interpreter's dynamic loader finds for libcurl."""
    import ctypes.util
    return ctypes.util.find_library("curl") or "libcurl.so.4"


def timed(cmd, env):
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (cmd[0], proc.returncode, proc.stderr.decode(errors="replace")))
    return elapsed


def timed_inside(cmd, env):
    """The seconds that the command prints as its only output."""
    proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (cmd[0], proc.returncode, proc.stderr.decode(errors="replace")))
    return float(proc.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40, help="timed runs of each variant (default 40)")
    args = parser.parse_args()
    if shutil.which("curl") is None:
        sys.exit("curl is needed for the baseline")

    program = find_program()
    python = sys.executable
    base_env = {k: v for k, v in os.environ.items()
                if not k.startswith("ELVORA_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}

    with harness.FakeInstance() as fake:
        env = {**base_env, **fake.test_env()}
        account = harness.load_account()
        domain = fake.control("GET", "settings")["cloud_api_domain"]
        url = fake.url
        curl = ["curl", "-sSf", "-o", "/dev/null", url + "/api/v1/auth/config"]

        def curl_calls():
            # A fresh JWT per run keeps every exchange inside its lifetime;
            # signing happens here, before the clock starts.
            jwt = service_account_jwt(account, domain)
            return curl + [
                "--next", "-sSf", "-o", "/dev/null", "-X", "POST", "-H", "Authorization: Bearer " + jwt,
                url + "/api/v1/auth/token",
                "--next", "-sSf", "-o", "/dev/null", "-H", "Authorization: Bearer " + fake.token(),
                url + "/api/v1/runtimes?kind=workspace"]

        dlopen = "import _ctypes, sys; _ctypes.dlopen(%r, sys.getdlopenflags())" % libcurl_name()
        variants = {
            "bare": lambda: [python, "-c", "pass"],
            "ctypes": lambda: [python, "-c", "import _ctypes, sys"],
            "libcurl": lambda: [python, "-c", dlopen],
            "module": lambda: [python, "-c", "import _ctypes, sys; import elvora_tools.core"],
            "curl": curl_calls,
            "cli": lambda: [program, "workspace", "list"],
            "import": lambda: [python, "-c", "import elvora_tools.core"],
        }
        inside = [python, "-c", dlopen + "; import time; t = time.perf_counter(); import elvora_tools.core; "
                  "print(time.perf_counter() - t)"]
        samples = {name: [] for name in variants}
        samples["inside"] = []
        for _ in range(3):  # warm the page cache and the server
            for name, make in variants.items():
                timed(make(), env)
            timed_inside(inside, env)
        fake.clear_requests()
        timed(curl_calls(), env)
        sent = [(r["method"], r["path"]) for r in fake.requests()]
        assert sent == [("GET", "/api/v1/auth/config"), ("POST", "/api/v1/auth/token"),
                        ("GET", "/api/v1/runtimes?kind=workspace")], sent
        fake.clear_requests()
        timed(variants["cli"](), env)
        assert [(r["method"], r["path"]) for r in fake.requests()] == sent, fake.requests()

        names = list(variants)
        for i in range(args.runs):
            # Rotate the order so that no variant always follows the same one.
            for name in names[i % len(names):] + names[:i % len(names)]:
                samples[name].append(timed(variants[name](), env))
            samples["inside"].append(timed_inside(inside, env))

    med = {name: statistics.median(s) * 1000 for name, s in samples.items()}
    low = {name: min(s) * 1000 for name, s in samples.items()}
    paired = [(b + c) * 1000 for b, c in zip(samples["bare"], samples["curl"])]
    libcurl_part = statistics.median([(c - b) * 1000 for c, b in zip(samples["libcurl"], samples["ctypes"])])
    own_part = statistics.median([(m - c) * 1000 for m, c in zip(samples["module"], samples["libcurl"])])
    baseline = statistics.median(paired)

    rows = [
        ("python3 -c pass (bare interpreter)", med["bare"], low["bare"], ""),
        ("curl: auth config + token + list", med["curl"], low["curl"], ""),
        ("bare interpreter + curl", baseline, min(paired), "1.00"),
        ("elvora-tools workspace list", med["cli"], low["cli"], "%.2f" % (med["cli"] / baseline)),
        ('python3 -c "import elvora_tools.core"', med["import"], low["import"],
         "%.2f x bare" % (med["import"] / med["bare"])),
        ("python3 -c \"import _ctypes\"", med["ctypes"], low["ctypes"], ""),
        ("  + dlopen libcurl alone", med["libcurl"], low["libcurl"], ""),
        ("  + import elvora_tools.core instead", med["module"], low["module"], ""),
        ("  the import statement, timed inside", med["inside"], low["inside"], ""),
    ]
    print("%d runs each, interleaved; times in ms" % args.runs)
    print("%-40s %9s %9s  %s" % ("variant", "median", "min", "ratio"))
    for label, m, lo, ratio in rows:
        print("%-40s %9.1f %9.1f  %s" % (label, m, lo, ratio))
    print()
    print("elvora-tools workspace list / (bare interpreter + curl): %.2f" % (med["cli"] / baseline))
    print("import elvora_tools.core / bare interpreter:             %.2f (+%.1f ms)"
          % (med["import"] / med["bare"], med["import"] - med["bare"]))
    print("loading libcurl alone (median of paired differences):   %.1f ms" % libcurl_part)
    print("import elvora_tools.core beyond libcurl (same):         %.1f ms" % own_part)
    print("the same, timed inside the interpreter (median):        %.2f ms" % med["inside"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
