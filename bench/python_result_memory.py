#!/usr/bin/env python3
"""Peak memory of `Client` results whose free-form values fill a reply up to
the size cap, against `json.loads` of the same reply.

Each shape is measured in a fresh process (this script, run again with
--measure): a flow run whose "error", and a conversation whose "messages",
is many small numbers, many empty arrays, many one-member objects or many
empty strings. The figure is the peak resident set above the baseline just
before the call (the kernel's peak mark is reset first), as a ratio to the
body size; the reference is the same figure for `json.loads` of the body,
which is what the result's Python objects cost at least.

    python3 bench/python_result_memory.py
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "fake_instance"))

CAP = 10 * 1024 * 1024 - 4096
SHAPES = {
    "numbers": "0",
    "empty arrays": "[]",
    "one-member objects": '{"a":0}',
    "empty strings": '""',
}
HEADS = {
    "flow run error": ("/api/v1/flow-runs/big",
                       '{"name":"n","flow":"f","build_uuid":"b","runtime_uuid":"r","status":"failed",'
                       '"created_at":"c","error":'),
    "conversation messages": ("/api/v1/ivra/threads/t", '{"id":"t","title":null,"updated_at":"u","messages":'),
}


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    raise RuntimeError(field)


def body_of(head, item):
    n = (CAP - len(head) - 3) // (len(item) + 1)
    return head + "[" + ",".join([item] * n) + "]}"


def peak_of(call):
    import gc
    gc.collect()
    base = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    result = call()
    peak = status_kb("VmHWM")
    del result
    return (peak - base) * 1024


def measure(where, shape):
    import json
    import harness
    from elvora_tools.core import Client
    path, head = HEADS[where]
    body = body_of(head, SHAPES[shape])
    with harness.FakeInstance() as fake:
        env = fake.test_env()
        client = Client(service_account_id=env["ELVORA_SERVICE_ACCOUNT_ID"],
                        service_account_key=env["ELVORA_SERVICE_ACCOUNT_KEY"],
                        instance_api_url=env["ELVORA_INSTANCE_API_URL"])
        client.list_environments()  # token and connection
        fake.script(method="GET", path=path, body=body, headers={"Content-Type": "application/json"})
        if where == "flow run error":
            ours = peak_of(lambda: client.get_flow_run(name="big", uuid="r"))
        else:
            ours = peak_of(lambda: client.get_conversation(id="t"))
        theirs = peak_of(lambda: json.loads(body))
        print("%d %d %d" % (len(body), ours, theirs))


def main():
    if sys.argv[1:2] == ["--measure"]:
        measure(sys.argv[2], sys.argv[3])
        return 0
    print("%-22s %-19s %10s %12s %12s" % ("value", "shape", "body", "Client peak", "json.loads"))
    for where in HEADS:
        for shape in SHAPES:
            out = subprocess.run([sys.executable, __file__, "--measure", where, shape], capture_output=True,
                                 text=True, timeout=600)
            if out.returncode != 0:
                sys.stderr.write(out.stderr)
                return 1
            size, ours, theirs = map(int, out.stdout.split())
            print("%-22s %-19s %7.1f MB %6.1f MB %4.1fx %6.1f MB %4.1fx" % (
                where, shape, size / 2**20, ours / 2**20, ours / size, theirs / 2**20, theirs / size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
