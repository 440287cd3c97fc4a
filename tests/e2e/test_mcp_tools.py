"""The MCP tools through `elvora-tools mcp` and the official SDK client: result
texts, request bodies and the two error codes as an agent receives them."""

import asyncio
import json

from mcp import Client
from mcp.client.stdio import StdioServerParameters
from mcp.shared.exceptions import MCPError

ALICE = "7967b039-7108-40bb-b3f9-96679e4baafa"
ANALYTICS_PROD = "8b330c4b-7627-4d08-9d80-c36a5c2f7593"

# (tool, arguments, expected): ("text", exact text), ("json", key, value),
# ("body", request body of the last request) or ("error", code, message).
CALLS = [
    ("get_workspace", {"title": "alice-dev"}, ("json", "uuid", ALICE)),
    ("run_flow", {"flow": "ingest_events", "uuid": ANALYTICS_PROD,
                  "spec": {"zeta": None, "alpha": 1, "full_refresh": None, "run_tests": False}},
     ("body", '{"spec":{"alpha":1,"run_tests":false,"zeta":null}}')),
    ("list_profiles", {"project": "Billing Pipeline", "branch": "main"},
     ("text", '[\n  "default",\n  "small",\n  "large-memory"\n]')),
    ("get_conversation", {}, ("error", -32602, "failed to deserialize parameters: missing field `title_or_id`")),
    ("list_conversations", {"limit": "5"},
     ("error", -32602, 'failed to deserialize parameters: invalid type: string "5", expected u64')),
    ("list_flows", {}, ("error", -32603, "missing `workspace, deployment, or uuid` in target")),
    ("pause_workspace", {"title": "nobody"}, ("error", -32603, "no workspace found with title 'nobody'")),
    ("delete_workspace", {"title": "alice-dev"}, ("text", "Workspace deleted")),
]


async def run_calls(program, env, fake):
    outcomes = []
    params = StdioServerParameters(command=program, args=["mcp"], env=env)
    async with Client(params) as client:
        for tool, arguments, _ in CALLS:
            fake.clear_requests()
            try:
                result = await client.call_tool(tool, arguments)
            except MCPError as e:
                outcomes.append(("error", e.code, e.message, None))
                continue
            assert result.is_error is False and len(result.content) == 1, tool
            sent = [r for r in fake.requests() if "/api/v1/auth/" not in r["path"]]
            outcomes.append(("result", result.content[0].text, None, sent[-1]["body"] if sent else None))
    return outcomes


def test_tools_through_the_sdk_client(program, env, fake):
    outcomes = asyncio.run(run_calls(program, env, fake))
    assert len(outcomes) == len(CALLS)
    for (tool, arguments, expected), outcome in zip(CALLS, outcomes):
        label = "%s %s" % (tool, json.dumps(arguments))
        if expected[0] == "error":
            assert outcome[:3] == expected, label
            continue
        assert outcome[0] == "result", "%s: %s" % (label, outcome)
        text, body = outcome[1], outcome[3]
        if expected[0] == "text":
            assert text == expected[1], label
        elif expected[0] == "json":
            assert json.loads(text)[expected[1]] == expected[2], label
        else:
            assert body == expected[1], label
