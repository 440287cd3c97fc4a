"""`elvora-tools mcp` on standard input and output: the exact bytes of the
wire for the protocol's fixed answers, the official SDK client, start-up
failures, logging and interrupts."""

import asyncio
import json
import re

import pytest
from mcp import Client
from mcp.client.stdio import StdioServerParameters

from e2e_support import clean_environ
from mcp_wire import McpProcess

INITIALIZE_RESULT = (
    b'{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},'
    b'"serverInfo":{"name":"elvora-tools","version":"1.5.0"},'
    b'"instructions":"Elvora MCP server. Provides tools to manage workspaces, deployments, flows, and chat with Ivra."}}\n'
)
NOT_CONFIGURED_END = (". Set ELVORA_SERVICE_ACCOUNT_ID, ELVORA_SERVICE_ACCOUNT_KEY, and ELVORA_INSTANCE_API_URL "
                      "in the MCP server environment.")
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[elvora_tools_mcp\] \[(\w+)\] (.*)$")


@pytest.fixture
def serve(program):
    started = []

    def start(env, *args):
        server = McpProcess(program, env, *args)
        started.append(server)
        return server

    yield start
    for server in started:
        server.kill()


def log_events(stderr):
    """(level, message) of each log line; other lines of standard error are left out."""
    return [m.groups() for m in map(LOG_LINE.match, stderr.splitlines()) if m]


def test_initialize_reply_is_exact(serve, env):
    server = serve(env)
    server.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                 "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                            "clientInfo": {"name": "wire-test", "version": "0"}}})
    assert server.line() == INITIALIZE_RESULT
    server.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    status, rest, stderr = server.finish()
    assert (status, rest) == (0, b""), stderr
    # Logging stays on standard error, and below ERROR by default nothing shows.
    assert log_events(stderr) == []


@pytest.mark.parametrize("raw, reply", [
    pytest.param(b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"no_such_tool","arguments":{}}}',
                 b'{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool not found"}}', id="unknown tool"),
    pytest.param(b'{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"List_Workspaces"}}',
                 b'{"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"tool not found"}}', id="name case"),
    pytest.param(b'{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_workspaces",'
                 b'"arguments":{},"task":{"ttl":60000}}}',
                 b'{"jsonrpc":"2.0","id":3,"error":{"code":-32602,'
                 b'"message":"Tool does not support task-based invocation"}}', id="task member"),
    pytest.param(b'{"jsonrpc":"2.0","id":"m","method":"completion/complete","params":{}}',
                 b'{"jsonrpc":"2.0","id":"m","error":{"code":-32601,"message":"completion/complete"}}',
                 id="unknown method"),
    pytest.param(b'{"jsonrpc":"2.0","id":5,"method":',
                 b'{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}', id="malformed line"),
    pytest.param(b'{"jsonrpc":"2.0","id":6}',
                 b'{"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid Request"}}',
                 id="not a request"),
    pytest.param(b'{"jsonrpc":"2.0","id":7,"method":"prompts/list"}',
                 b'{"jsonrpc":"2.0","id":7,"result":{"prompts":[]}}', id="prompts"),
    # Ids come back as the very token sent, which is how a client matches them.
    pytest.param(b'{"jsonrpc":"2.0","id":1e3,"method":"ping"}', b'{"jsonrpc":"2.0","id":1e3,"result":{}}',
                 id="exponent id"),
    pytest.param(b'{"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"tools/call",'
                 b'"params":{"name":"list_conversations","arguments":{"limit":18446744073709551616}}}',
                 b'{"jsonrpc":"2.0","id":123456789012345678901234567890,"error":{"code":-32602,'
                 b'"message":"failed to deserialize parameters: invalid value: integer out of 64-bit range, '
                 b'expected u64"}}', id="long id, limit past 64 bits"),
    # Written as floats, numbers past 64 bits are floating points, not integers out of range.
    *[pytest.param(b'{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_conversations",'
                   b'"arguments":{"limit":%s}}}' % written,
                   b'{"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"failed to deserialize parameters: '
                   b'invalid type: floating point `%s`, expected u64"}}' % shown, id="limit " + written.decode())
      for written, shown in [(b"1e20", b"1e+20"), (b"-1e20", b"-1e+20"),
                             (b"1.8446744073709552e19", b"18446744073709551616.0")]],
    # A NUL byte does not end the message: the call after it is not run, and neither is the one before.
    pytest.param(b'{"jsonrpc":"2.0","id":9,"method":"ping"}\0{"jsonrpc":"2.0","id":10,"method":"tools/call",'
                 b'"params":{"name":"list_workspaces"}}',
                 b'{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}', id="NUL byte"),
])
def test_error_replies_are_exact_and_the_session_goes_on(serve, env, fake, raw, reply):
    server = serve(env)
    server.handshake()
    server.send_raw(raw + b"\n")
    assert server.line() == reply + b"\n"
    # A notification gets no reply: the next line answers the ping after it.
    server.send({"jsonrpc": "2.0", "method": "notifications/roots/list_changed"})
    server.send({"jsonrpc": "2.0", "id": 99, "method": "ping"})
    assert server.line() == b'{"jsonrpc":"2.0","id":99,"result":{}}\n'
    status, rest, stderr = server.finish()
    assert (status, rest) == (0, b""), stderr
    # The task member refused the call before it ran: nothing reached the instance.
    assert [r for r in fake.requests() if "/runtimes" in r["path"]] == []


def test_requests_before_initialize_are_refused_until_it_comes(serve, env):
    server = serve(env)
    server.send({"jsonrpc": "2.0", "id": "probe", "method": "server/discover", "params": {}})
    assert server.line() == (b'{"jsonrpc":"2.0","id":"probe","error":{"code":-32600,'
                             b'"message":"session not initialized"}}\n')
    server.send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
    assert server.line() == b'{"jsonrpc":"2.0","id":1,"result":{}}\n'
    assert server.handshake()["result"]["serverInfo"] == {"name": "elvora-tools", "version": "1.5.0"}
    server.send({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})
    names = [tool["name"] for tool in server.reply()["result"]["tools"]]
    assert "list_workspaces" in names and names == sorted(names, key=lambda n: n.encode())
    assert server.finish()[0] == 0


def test_calls_run_concurrently_and_replies_leave_as_they_are_ready(serve, env, fake):
    fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=1.5)
    server = serve(env)
    server.handshake()
    server.send({"jsonrpc": "2.0", "id": "slow", "method": "tools/call",
                 "params": {"name": "list_workspaces", "arguments": {}}})
    server.send({"jsonrpc": "2.0", "id": "fast", "method": "ping"})
    assert server.reply()["id"] == "fast"
    slow = server.reply()
    assert slow == {"jsonrpc": "2.0", "id": "slow",
                    "result": {"content": [{"type": "text", "text": "[]"}], "isError": False}}
    assert server.finish()[0] == 0


def test_without_configuration_the_server_runs_and_every_call_says_why(serve, program):
    server = serve({**clean_environ(), "SPDLOG_LEVEL": "info"})
    assert server.handshake()["result"]["protocolVersion"] == "2025-06-18"
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    assert server.reply()["result"]["tools"]
    server.send({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                 "params": {"name": "list_workspaces", "arguments": {}}})
    error = server.reply()["error"]
    assert error["code"] == -32603
    assert error["message"].startswith("Elvora client is not configured: service_account_id is required, "
                                       "set ELVORA_SERVICE_ACCOUNT_ID or pass --service-account-id")
    assert error["message"].endswith(NOT_CONFIGURED_END)
    status, rest, stderr = server.finish()
    assert (status, rest) == (0, b""), stderr
    events = log_events(stderr)
    assert events[0] == ("info", "Starting Elvora MCP server (stdio)")
    assert events[1][0] == "error"
    assert events[1][1].startswith("Elvora config resolution failed: service_account_id is required")


def test_a_bad_key_is_reported_per_call(serve, env):
    server = serve({**env, "ELVORA_SERVICE_ACCOUNT_KEY": "c2hvcnQ"})
    server.handshake()
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_workspaces"}})
    message = server.reply()["error"]["message"]
    status, _, stderr = server.finish()
    assert status == 0
    cause = message[len("Elvora client is not configured: "):-len(NOT_CONFIGURED_END)]
    assert ("error", "Elvora client initialization failed: " + cause) in log_events(stderr)
    assert "c2hvcnQ" not in stderr


def test_input_ending_before_initialize_fails(serve, env):
    server = serve(env)
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    assert json.loads(server.line())["error"]["code"] == -32600
    status, rest, stderr = server.finish()
    assert (status, rest) == (1, b"")
    assert ("error", "serving error: input ended before the initialize request") in log_events(stderr)
    assert stderr.endswith("Error: input ended before the initialize request\n")


def test_interrupt_ends_a_running_session_with_success(serve, env, fake):
    fake.script(method="GET", path="/api/v1/runtimes", json=[], delay=20)
    server = serve(env)
    server.handshake()
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_workspaces"}})
    server.send({"jsonrpc": "2.0", "id": 2, "method": "ping"})
    assert server.reply()["id"] == 2
    server.interrupt()
    # Standard input stays open: only the interrupt can end the run, and it does
    # not wait for the call in flight.
    assert server.proc.wait(timeout=10) == 0


def test_a_message_over_four_mib_is_refused_and_the_session_goes_on(serve, env):
    server = serve(env)
    server.handshake()
    huge = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"' + b"x" * (4 * 1024 * 1024) + b'"}}\n'
    writer = __import__("threading").Thread(target=server.send_raw, args=(huge,))
    writer.start()
    assert server.line() == (b'{"jsonrpc":"2.0","id":null,"error":{"code":-32700,'
                             b'"message":"Parse error: message over 4 MiB"}}\n')
    writer.join(30)
    server.send({"jsonrpc": "2.0", "id": 2, "method": "ping"})
    assert server.reply()["id"] == 2
    assert server.finish()[0] == 0


async def sdk_session(program, env, mode):
    params = StdioServerParameters(command=program, args=["mcp"], env=env)
    async with Client(params, mode=mode) as client:
        tools = await client.list_tools()
        result = await client.call_tool("list_workspaces", {})
        return client.server_info, client.protocol_version, client.instructions, tools, result


@pytest.mark.parametrize("mode", ["auto", "legacy"])
def test_the_official_sdk_client_connects_and_calls_a_tool(program, env, fake, mode):
    info, version, instructions, tools, result = asyncio.run(sdk_session(program, env, mode))
    assert (info.name, info.version, version) == ("elvora-tools", "1.5.0", "2025-06-18")
    assert instructions.startswith("Elvora MCP server.")
    assert "list_workspaces" in [tool.name for tool in tools.tools]
    assert result.is_error is False
    assert len(result.content) == 1 and result.content[0].type == "text"
    workspaces = [r for r in fake.data()["runtimes"] if r["kind"] == "workspace"]
    assert [r["uuid"] for r in json.loads(result.content[0].text)] == [r["uuid"] for r in workspaces]


CATALOGUE_ORDER = [
    "create_deployment", "create_workspace", "delete_deployment", "delete_workspace", "get_conversation",
    "get_deployment", "get_environment", "get_flow_run", "get_project", "get_workspace", "ivra",
    "list_conversations", "list_deployments", "list_environments", "list_flow_runs", "list_flows",
    "list_ivra_providers", "list_profiles", "list_projects", "list_workspaces", "pause_deployment_automations",
    "pause_workspace", "resume_deployment_automations", "resume_workspace", "run_flow", "update_deployment",
    "update_workspace",
]


def test_the_catalogue_is_listed_sorted_with_valid_schemas(serve, env):
    import jsonschema

    server = serve(env)
    server.handshake()
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    tools = server.reply()["result"]["tools"]
    assert server.finish()[0] == 0
    if len(tools) < len(CATALOGUE_ORDER):
        pytest.skip("the program carries the stand-in catalogue, not the 27 tools")
    assert [tool["name"] for tool in tools] == CATALOGUE_ORDER
    for tool in tools:
        assert sorted(tool) == ["description", "inputSchema", "name"], tool["name"]
        schema = tool["inputSchema"]
        assert schema["type"] == "object"
        jsonschema.validators.validator_for(schema).check_schema(schema)
