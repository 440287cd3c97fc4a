"""The command line as a whole: help, version, parse errors, exit statuses,
configuration from options and environment, failures and output streams."""

import pytest

from e2e_support import api_calls, missing_config

ROOT_COMMANDS = [
    ("workspace", "Manage workspaces"),
    ("deployment", "Manage deployments"),
    ("flow", "Manage flows and flow runs"),
    ("environment", "Manage environments"),
    ("project", "Manage projects"),
    ("profile", "Manage profiles"),
    ("ivra", "Chat with Ivra AI assistant"),
    ("mcp", "Start an MCP server"),
    ("skill", "Manage skills"),
    ("signup", "Open the Elvora signup page in your browser"),
]


# -- root help and version


def test_no_arguments_prints_root_help_without_configuration(bare_cli):
    bare = bare_cli()
    short = bare_cli("-h")
    assert (bare.status, bare.stderr) == (0, ""), bare
    assert bare.stdout == short.stdout
    assert "CLI for the Elvora Instance web API" in bare.stdout
    positions = []
    for name, about in ROOT_COMMANDS:
        assert about in bare.stdout, name
        positions.append(bare.stdout.index(about))
    assert positions == sorted(positions), "commands listed out of order"


@pytest.mark.parametrize("flag", ["--version", "-V"])
def test_version(bare_cli, flag):
    out = bare_cli(flag)
    assert (out.status, out.stdout, out.stderr) == (0, "elvora-tools 1.5.0\n", ""), out


@pytest.mark.parametrize("args, fragment", [
    (["-h"], "CLI for the Elvora Instance web API"),
    (["--help"], "CLI for the Elvora Instance web API"),
    (["help"], "CLI for the Elvora Instance web API"),
    (["help", "workspace"], "List workspaces"),
    (["workspace", "-h"], "Manage workspaces"),
    (["workspace", "help"], "Delete a workspace"),
    (["workspace", "help", "get"], "Use UUID instead of title"),
    (["workspace", "get", "--help"], "Use UUID instead of title"),
    (["deployment", "create", "-h"], "Enable automations (default: true for deployments)"),
    (["flow", "list-runs", "--help"], "Filter by status (e.g. running, succeeded, failed)"),
    (["profile", "list", "-h"], "Project name (or UUID) — requires --git-branch"),
    (["ivra", "conversation", "get", "-h"], "Treat the argument as an ID (skip title lookup)"),
    (["skill", "install", "--help"], "Examples: ./.claude/skills, ~/.claude/skills, ./.agents/skills"),
    (["mcp", "-h"], "Use HTTP transport instead of stdio"),
])
def test_help_goes_to_stdout_with_status_0(bare_cli, args, fragment):
    out = bare_cli(*args)
    assert (out.status, out.stderr) == (0, ""), out
    assert fragment in out.stdout, out


@pytest.mark.parametrize("args, long_only", [
    (["workspace"], "elvora-tools workspace list --environment Production"),
    (["deployment"], "elvora-tools deployment pause-automations prod"),
    (["flow"], "elvora-tools flow get-run fr-abc123 --workspace my-ws"),
    (["project"], 'elvora-tools project get "My Project"'),
    (["workspace", "list"], "The --environment and --project flags accept names"),
    (["ivra", "conversation"], "elvora-tools ivra conversation get abc123 --id"),
])
def test_long_help_only_with_double_dash(bare_cli, args, long_only):
    short, long = bare_cli(*args, "-h"), bare_cli(*args, "--help")
    assert short.status == long.status == 0
    assert long_only in long.stdout, long
    assert long_only not in short.stdout, short
    assert "Examples:" not in short.stdout


def test_hidden_thread_option_is_not_in_help(bare_cli):
    out = bare_cli("ivra", "run", "--help")
    assert out.status == 0 and "--conversation" in out.stdout
    assert "--thread" not in out.stdout


def test_help_shows_the_url_variable_value_but_never_the_credentials(cli, env):
    out = cli("--help")
    assert out.status == 0, out
    assert env["ELVORA_INSTANCE_API_URL"] in out.stdout
    for name in ("ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"):
        assert name in out.stdout, name
    assert env["ELVORA_SERVICE_ACCOUNT_KEY"] not in out.stdout
    assert env["ELVORA_SERVICE_ACCOUNT_ID"] not in out.stdout


# -- help instead of an error when a command is given no argument at all


@pytest.mark.parametrize("args, fragment", [
    (["workspace", "get"], "Get a workspace by title"),
    (["workspace", "create"], "Minutes of inactivity before auto-snooze"),
    (["workspace", "update"], "Switch to a different git branch"),
    (["workspace", "pause"], "Pause a workspace"),
    (["workspace", "resume"], "Resume a paused workspace"),
    (["workspace", "delete"], "Skip confirmation"),
    (["deployment", "get"], "Get a deployment by title"),
    (["deployment", "create"], "Enable automations (default: true for deployments)"),
    (["deployment", "update"], "Enable or disable automations"),
    (["deployment", "pause-automations"], "Pause automations on a deployment"),
    (["deployment", "resume-automations"], "Resume automations on a deployment"),
    (["deployment", "delete"], "Delete a deployment"),
    (["flow", "list"], "List flows"),
    (["flow", "run"], "Resume the workspace/deployment if paused before running"),
    (["flow", "list-runs"], "Filter by start time (ISO 8601)"),
    (["flow", "get-run"], "Flow run name"),
    (["environment", "get"], "Environment title"),
    (["project", "get"], "Project title"),
    (["profile", "list"], "UUID (direct override)"),
    (["skill", "install"], "Install all skills"),
    (["ivra", "run"], "Message to send to Ivra"),
    (["ivra", "conversation", "get"], "Conversation title or ID"),
])
def test_bare_command_prints_its_help_on_stderr_with_status_2(bare_cli, args, fragment):
    out = bare_cli(*args)
    assert (out.status, out.stdout) == (2, ""), out
    assert fragment in out.stderr, out


def test_list_commands_do_not_show_help_when_bare(cli, fake):
    out = cli("workspace", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout.startswith("TITLE")


# -- parse errors: stderr, status 2, nothing sent

CREATE_WS = ["workspace", "create", "--title", "t", "--environment", "Production",
             "--project", "Billing Pipeline", "--profile", "small"]
CREATE_DP = ["deployment", "create", "--title", "t", "--environment", "Production",
             "--project", "Billing Pipeline", "--profile", "small", "--git-branch", "main"]


@pytest.mark.parametrize("args, fragment", [
    (["--no-such-option"], "--no-such-option"),
    (["workspace", "frobnicate"], "frobnicate"),
    (["-o", "JSON", "workspace", "list"], "JSON"),
    (["workspace", "list", "--output", "Text"], "Text"),
    (CREATE_WS, "--git-branch"),
    (CREATE_WS + ["--git-branch", "b", "--storage-size", "4294967296"], "4294967296"),
    (CREATE_WS + ["--git-branch", "b", "--storage-size", "-1"], "-1"),
    (CREATE_WS + ["--git-branch", "b", "--storage-size", "1.5"], "1.5"),
    (CREATE_WS + ["--git-branch", "b", "--auto-snooze-timeout-minutes", "10GB"], "10GB"),
    (CREATE_DP + ["--enable-automations", "yes"], "yes"),
    (CREATE_DP + ["--enable-automations", "TRUE"], "TRUE"),
    (CREATE_DP + ["--enable-automations", "1"], "--enable-automations"),
    (CREATE_DP + ["--auto-snooze-timeout-minutes", "5"], "--auto-snooze-timeout-minutes"),
    (["workspace", "pause-automations", "x"], "pause-automations"),
    (["deployment", "pause", "x"], "pause"),
    (["workspace", "get", "--uuid", "U"], "TITLE"),
    (["environment", "get", "a", "b"], "b"),
    (["flow", "list", "--workspace", "a", "--deployment", "b"], "--deployment"),
    (["flow", "run", "sales"], "--workspace"),
    (["flow", "run", "--workspace", "w"], "FLOW"),
    (["flow", "list-runs", "--workspace", "w", "--offset", "18446744073709551616"], "18446744073709551616"),
    (["flow", "list-runs", "--workspace", "w", "--limit", "5x"], "5x"),
    (["flow", "list-runs", "--workspace", "w", "--offset", "-1"], "--offset"),
    (["profile", "list", "--workspace", "a", "--deployment", "b"], "--deployment"),
    (["profile", "list", "--project", "P"], "--git-branch"),
    (["mcp", "--bind", "127.0.0.1:1"], "--http"),
    (["signup", "extra"], "extra"),
    (["ivra", "run", "hi", "--provider", "P"], "--model"),
    (["ivra", "run", "hi", "--resume", "--conversation", "C"], "--conversation"),
    (["ivra", "tui", "--thread", "T"], "--thread"),
    (["ivra", "conversation", "list", "--limit", "ten"], "ten"),
])
def test_parse_errors_exit_2_on_stderr_and_send_nothing(cli, fake, args, fragment):
    out = cli(*args)
    assert (out.status, out.stdout) == (2, ""), out
    assert fragment.lower() in out.stderr.lower(), out
    assert "Traceback" not in out.stderr
    assert fake.requests() == []


@pytest.mark.parametrize("args, call", [
    (CREATE_WS + ["--git-branch", "main", "--storage-size", "4294967295", "--auto-snooze-timeout-minutes", "0"],
     ("POST", "/api/v1/workspaces",
      '{"auto_snooze_timeout_minutes":0,"environment":"Production","profile_name":"small",'
      '"project":"Billing Pipeline","storage_size":4294967295,"title":"t","working_git_branch":"main"}')),
    (["flow", "list-runs", "--uuid", "U", "--offset", "+20", "--limit", "0"],
     ("GET", "/api/v1/flow-runs?runtime_uuid=U&offset=20&limit=0", None)),
    (["flow", "list-runs", "--uuid", "U", "--limit", "18446744073709551615"],
     ("GET", "/api/v1/flow-runs?runtime_uuid=U&limit=18446744073709551615", None)),
])
def test_numbers_at_the_edges_are_accepted(cli, fake, args, call):
    cli(*args)
    assert api_calls(fake) == [call]


# -- output format placement


@pytest.mark.parametrize("args", [
    ["-o", "json", "environment", "list"],
    ["environment", "list", "-o", "json"],
    ["--output=json", "environment", "list"],
    ["environment", "--output", "json", "list"],
])
def test_output_option_anywhere(cli, fake, args):
    out = cli(*args)
    assert (out.status, out.stderr) == (0, ""), out
    assert out.stdout.startswith("[\n  {\n")


# -- configuration


@pytest.mark.parametrize("group, fragment", [
    ("workspace", "List workspaces"),
    ("deployment", "Pause automations on a deployment"),
    ("flow", "List flow runs"),
    ("environment", "Get an environment by title"),
    ("project", "Get a project by title"),
    ("profile", "List available profiles"),
])
def test_group_alone_prints_its_help_without_any_request(cli, fake, group, fragment):
    out = cli(group)
    assert (out.status, out.stderr) == (0, ""), out
    assert fragment in out.stdout, out
    assert fake.requests() == []


@pytest.mark.parametrize("group", ["workspace", "deployment", "flow", "environment", "project", "profile"])
def test_group_alone_needs_the_configuration(bare_cli, group):
    out = bare_cli(group)
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: %s\n" % missing_config("service_account_id")


def test_skill_alone_prints_help_without_configuration(bare_cli):
    out = bare_cli("skill")
    assert (out.status, out.stderr) == (0, ""), out
    assert "Install elvora-tools skill(s)" in out.stdout


def test_skill_install_writes_the_selected_skills_without_configuration(bare_cli, tmp_path):
    out = bare_cli("skill", "install", "--target", str(tmp_path / "skills"), "--cli", "--mcp")
    assert (out.status, out.stderr) == (0, ""), out
    written = [tmp_path / "skills" / name / "SKILL.md" for name in ("elvora-tools-cli", "elvora-tools-mcp")]
    assert out.stdout == "".join(
        "Installed %s skill to %s\n" % (path.parent.name, path.resolve()) for path in written)
    for path in written:
        assert path.read_text().startswith("---\nname: %s\n" % path.parent.name)


@pytest.mark.parametrize("present, missing", [
    ((), "service_account_id"),
    (("ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"), "service_account_id"),
    (("ELVORA_SERVICE_ACCOUNT_ID",), "service_account_key"),
    (("ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_INSTANCE_API_URL"), "service_account_key"),
    (("ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY"), "instance_api_url"),
])
def test_missing_setting_is_named_in_order(bare_cli, env, fake, present, missing):
    partial = {k: v for k, v in env.items() if not k.startswith("ELVORA_") or k in present}
    out = bare_cli("workspace", "list", env=partial)
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: %s\n" % missing_config(missing)
    assert fake.requests() == []


def test_empty_environment_variable_counts_as_unset(bare_cli, env):
    out = bare_cli("workspace", "list", env={**env, "ELVORA_SERVICE_ACCOUNT_KEY": ""})
    assert (out.status, out.stderr) == (1, "Error: %s\n" % missing_config("service_account_key")), out


def test_options_alone_configure_the_client(bare_cli, env, fake):
    out = bare_cli("--service-account-id", env["ELVORA_SERVICE_ACCOUNT_ID"],
                   "--service-account-key", env["ELVORA_SERVICE_ACCOUNT_KEY"],
                   "--instance-api-url", env["ELVORA_INSTANCE_API_URL"], "environment", "list")
    assert (out.status, out.stderr) == (0, ""), out
    assert "Production" in out.stdout


def test_options_win_over_environment(cli, env, fake):
    wrong = {**env, "ELVORA_SERVICE_ACCOUNT_ID": "sa-someone-else",
             "ELVORA_INSTANCE_API_URL": "http://127.0.0.1:9"}
    out = cli("environment", "list", "--service-account-id", env["ELVORA_SERVICE_ACCOUNT_ID"],
              "--instance-api-url", env["ELVORA_INSTANCE_API_URL"], env=wrong)
    assert (out.status, out.stderr) == (0, ""), out
    assert "Production" in out.stdout


def test_empty_option_falls_back_to_environment(cli, fake):
    out = cli("--service-account-id", "", "environment", "list")
    assert (out.status, out.stderr) == (0, ""), out


def test_empty_option_without_environment_is_missing(bare_cli, env):
    partial = {k: v for k, v in env.items() if k != "ELVORA_SERVICE_ACCOUNT_ID"}
    out = bare_cli("--service-account-id", "", "workspace", "list", env=partial)
    assert (out.status, out.stderr) == (1, "Error: %s\n" % missing_config("service_account_id")), out


def test_invalid_key_fails_before_any_request(cli, fake, env):
    out = cli("workspace", "list", env={**env, "ELVORA_SERVICE_ACCOUNT_KEY": "c2hvcnQ="})
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr == "Error: service account key must be 32 bytes (Ed25519 seed), got 5\n"
    assert fake.requests() == []


# -- failures


def test_api_error_is_one_error_line_with_status_1(cli, fake):
    fake.script(method="GET", path="/api/v1/runtimes", status=503, json={"detail": "maintenance window"})
    out = cli("workspace", "list")
    assert (out.status, out.stdout, out.stderr) == (1, "", "Error: API error (HTTP 503): maintenance window\n"), out


def test_unreachable_instance_is_an_error_not_a_crash(cli, env):
    out = cli("workspace", "list", env={**env, "ELVORA_INSTANCE_API_URL": "http://127.0.0.1:9"})
    assert (out.status, out.stdout) == (1, ""), out
    assert out.stderr.startswith("Error: failed to fetch auth config (http://127.0.0.1:9/api/v1/auth/config): ")
    assert "Traceback" not in out.stderr


@pytest.mark.parametrize("args", [["workspace", "list"], ["-o", "json", "workspace", "list"]])
def test_failed_write_to_stdout_is_reported(cli, fake, args):
    with open("/dev/full", "wb") as full:
        out = cli(*args, stdout=full)
    assert out.status == 1, out
    assert out.stderr.startswith("Error: failed printing to stdout: "), out
    assert out.stderr.count("\n") == 1
