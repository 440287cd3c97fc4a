#!/usr/bin/env python3
"""Per-call cost of the Python module against plain `requests`.

Against the fake instance on loopback, in one run: 1,000 `list_workspaces`
calls on one `elvora_tools.core.Client`, and the same GET with the same
bearer token on one `requests.Session`, its answer decoded with `.json()`.
Both are warmed up first (the client fetches its token then); the calls run
in interleaved blocks so that drift in the machine's load hits both alike.

    python3 bench/client_calls.py [--calls 1000] [--block 50]
"""

import argparse
import os
import statistics
import sys
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))
import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1000, help="calls of each kind (default 1000)")
    parser.add_argument("--block", type=int, default=50, help="calls per interleaved block (default 50)")
    args = parser.parse_args()

    from elvora_tools.core import Client

    with harness.FakeInstance() as fake:
        env = fake.test_env()
        client = Client(service_account_id=env["ELVORA_SERVICE_ACCOUNT_ID"],
                        service_account_key=env["ELVORA_SERVICE_ACCOUNT_KEY"],
                        instance_api_url=env["ELVORA_INSTANCE_API_URL"])
        session = requests.Session()
        session.headers["Authorization"] = "Bearer " + fake.token()
        url = fake.url + "/api/v1/runtimes"

        def with_module():
            return client.list_workspaces()

        def with_requests():
            reply = session.get(url, params={"kind": "workspace"})
            reply.raise_for_status()
            return reply.json()

        ours, theirs = with_module(), with_requests()
        assert ours == theirs and len(ours) == 3, (ours, theirs)
        for _ in range(20):
            with_module(), with_requests()

        times = {"module": [], "requests": []}
        calls = {"module": with_module, "requests": with_requests}
        done = 0
        while done < args.calls:
            n = min(args.block, args.calls - done)
            order = ["module", "requests"] if (done // args.block) % 2 == 0 else ["requests", "module"]
            for name in order:
                call = calls[name]
                for _ in range(n):
                    start = time.perf_counter()
                    call()
                    times[name].append(time.perf_counter() - start)
            done += n
        session.close()

    print("%d calls each, in blocks of %d; times per call in microseconds" % (args.calls, args.block))
    print("%-34s %9s %9s %9s" % ("variant", "median", "mean", "min"))
    for name, label in (("module", "Client.list_workspaces()"), ("requests", "requests.Session.get().json()")):
        s = [t * 1e6 for t in times[name]]
        print("%-34s %9.0f %9.0f %9.0f" % (label, statistics.median(s), statistics.mean(s), min(s)))
    ratio = statistics.median(times["module"]) / statistics.median(times["requests"])
    print()
    print("Client.list_workspaces / requests, per call (median): %.2f" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
