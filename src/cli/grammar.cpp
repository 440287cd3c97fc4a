// The elvora-tools grammar and the reading of a parse result into records.

#include <array>
#include <limits>
#include <type_traits>

#include "cli/commands.hpp"
#include "core/text.hpp"

namespace elvora::cli {
namespace {

// ---------------------------------------------------------------------------
// Texts

constexpr const char* WORKSPACE_LONG =
    "Manage Elvora workspaces.\n\nExamples:\n  elvora-tools workspace list\n"
    "  elvora-tools workspace list --environment Production\n  elvora-tools workspace get my-workspace\n"
    "  elvora-tools workspace create --title my-ws --environment Production --project MyProject --profile default "
    "--git-branch main\n"
    "  elvora-tools workspace pause my-workspace\n  elvora-tools workspace resume my-workspace";
constexpr const char* DEPLOYMENT_LONG =
    "Manage Elvora deployments.\n\nExamples:\n  elvora-tools deployment list\n"
    "  elvora-tools deployment list --project MyProject\n  elvora-tools deployment get prod\n"
    "  elvora-tools deployment create --title prod --environment Production --project MyProject --profile default "
    "--git-branch main\n"
    "  elvora-tools deployment pause-automations prod\n  elvora-tools deployment resume-automations prod";
constexpr const char* FLOW_LONG =
    "Manage flows and flow runs in a workspace or deployment.\n\nExamples:\n"
    "  elvora-tools flow list --workspace my-ws\n  elvora-tools flow run sales --workspace my-ws\n"
    "  elvora-tools flow run sales --deployment prod --resume\n"
    "  elvora-tools flow list-runs --workspace my-ws --status running\n"
    "  elvora-tools flow get-run fr-abc123 --workspace my-ws";
constexpr const char* ENVIRONMENT_LONG =
    "Manage Elvora environments.\n\nExamples:\n  elvora-tools environment list\n"
    "  elvora-tools environment get Production";
constexpr const char* PROJECT_LONG =
    "Manage Elvora projects.\n\nExamples:\n  elvora-tools project list\n  elvora-tools project get \"My Project\"";
constexpr const char* PROFILE_LONG =
    "Manage Elvora profiles.\n\nExamples:\n  elvora-tools profile list --workspace my-ws\n"
    "  elvora-tools profile list --project MyProject --git-branch main";
constexpr const char* IVRA_LONG =
    "Chat with Ivra AI assistant.\n\nExamples:\n  elvora-tools ivra run \"What tables are in my project?\"\n"
    "  elvora-tools ivra run \"Describe the sales flow\" --workspace my-ws\n"
    "  elvora-tools ivra run \"Hello\" --model gpt-4o\n"
    "  elvora-tools ivra run \"Hello\" --provider \"OpenAI\" --model gpt-4o\n"
    "  elvora-tools ivra provider list\n  elvora-tools ivra model list";
constexpr const char* CONVERSATION_LONG =
    "Manage Ivra conversations.\n\nExamples:\n  elvora-tools ivra conversation list\n"
    "  elvora-tools ivra conversation list --limit 10\n"
    "  elvora-tools ivra conversation get \"My conversation title\"\n"
    "  elvora-tools ivra conversation get abc123 --id";
constexpr const char* NAMES_OR_UUIDS =
    "The --environment and --project flags accept names (resolved to UUIDs) or UUIDs directly.";

// ---------------------------------------------------------------------------
// Shared pieces of the runtime groups

struct RuntimeWords {
    std::string kind;   // "workspace"
    std::string Kind;   // "Workspace"
    std::string plural; // "workspaces"
};

ArgDef uuid_option() { return option("uuid", "UUID", "Use UUID instead of title"); }

CommandDef titled(std::string name, std::string about, const RuntimeWords& w) {
    return CommandDef(std::move(name), std::move(about))
        .bare_help()
        .arg(positional("title", "TITLE", w.Kind + " title").mandatory())
        .arg(uuid_option());
}

CommandDef runtime_list(const RuntimeWords& w) {
    std::string long_about = "List " + w.plural + ", optionally filtered by title, environment, or project.\n\n" +
                             NAMES_OR_UUIDS + "\n\nExamples:\n  elvora-tools " + w.kind + " list\n  elvora-tools " +
                             w.kind + " list --environment Production\n  elvora-tools " + w.kind +
                             " list --project MyProject";
    return CommandDef("list", "List " + w.plural, long_about)
        .arg(option("title", "TITLE", "Filter by title"))
        .arg(option("project", "PROJECT", "Filter by project name (or UUID)"))
        .arg(option("environment", "ENVIRONMENT", "Filter by environment name (or UUID)"));
}

CommandDef runtime_create(const RuntimeWords& w, std::string second_example, ArgDef last) {
    std::string first = "elvora-tools " + w.kind + " create --title " + (w.kind == "workspace" ? "my-ws" : "prod") +
                        " --environment Production --project MyProject --profile default --git-branch ";
    std::string long_about = "Create a new " + w.kind + ".\n\n" + NAMES_OR_UUIDS + "\n\nExamples:\n  " + first +
                             "main\n  " + first + second_example;
    return CommandDef("create", "Create a " + w.kind, long_about)
        .bare_help()
        .arg(option("title", "TITLE", w.Kind + " title").mandatory())
        .arg(option("environment", "ENVIRONMENT", "Environment name (or UUID)").mandatory())
        .arg(option("project", "PROJECT", "Project name (or UUID)").mandatory())
        .arg(option("profile", "PROFILE", "Configuration profile").mandatory())
        .arg(option("git-branch", "GIT_BRANCH", "Git branch").mandatory())
        .arg(option("git-branch-base", "GIT_BRANCH_BASE", "Base git branch"))
        .arg(option("size", "SIZE", "Size (e.g. Small, Medium, Large)"))
        .arg(option("storage-size", "STORAGE_SIZE", "Storage size in GB").u32())
        .arg(std::move(last));
}

CommandDef runtime_update(const RuntimeWords& w, ArgDef last) {
    return CommandDef("update", "Update a " + w.kind)
        .bare_help()
        .arg(positional("current_title", "CURRENT_TITLE", w.Kind + " title").mandatory())
        .arg(uuid_option())
        .arg(option("title", "TITLE", "New title"))
        .arg(option("git-branch", "GIT_BRANCH", "Switch to a different git branch"))
        .arg(option("git-branch-base", "GIT_BRANCH_BASE", "New base git branch"))
        .arg(option("profile", "PROFILE", "New profile"))
        .arg(option("size", "SIZE", "New size"))
        .arg(option("storage-size", "STORAGE_SIZE", "New storage size in GB").u32())
        .arg(std::move(last));
}

CommandDef runtime_delete(const RuntimeWords& w) {
    return titled("delete", "Delete a " + w.kind, w).arg(flag("yes", "Skip confirmation"));
}

const RuntimeWords WORKSPACE{"workspace", "Workspace", "workspaces"};
const RuntimeWords DEPLOYMENT{"deployment", "Deployment", "deployments"};

// The three ways a flow command names its runtime; exactly one is required.
CommandDef with_target(CommandDef command) {
    return std::move(command)
        .arg(option("workspace", "WORKSPACE", "Workspace title"))
        .arg(option("deployment", "DEPLOYMENT", "Deployment title"))
        .arg(uuid_option())
        .group(GroupDef{"target", {"workspace", "deployment", "uuid"}, true});
}

// ---------------------------------------------------------------------------
// Reading

constexpr const char* NO_SUBCOMMAND = "a subcommand is required but one was not provided";

MatchError unrecognized(std::string_view name) {
    return MatchError{"the subcommand '" + std::string(name) + "' wasn't recognized"};
}

// Reads the fields of one record in order and keeps the first failure.
class Reader {
public:
    explicit Reader(ArgMatches& matches) : matches_(matches) {}

    std::string text(std::string_view id) {
        auto value = matches_.remove_one(id);
        if (!value) missing(id);
        return value.value_or(std::string());
    }
    std::optional<std::string> maybe_text(std::string_view id) { return matches_.remove_one(id); }
    bool flag(std::string_view id) {
        auto value = matches_.remove_flag(id);
        if (!value) missing(id);
        return value.value_or(false);
    }
    std::optional<std::uint32_t> maybe_u32(std::string_view id) {
        auto n = maybe_number(id, std::numeric_limits<std::uint32_t>::max());
        if (!n) return std::nullopt;
        return static_cast<std::uint32_t>(*n);
    }
    std::optional<std::uint64_t> maybe_u64(std::string_view id) {
        return maybe_number(id, std::numeric_limits<std::uint64_t>::max());
    }
    std::uint64_t u64(std::string_view id) {
        if (!matches_.contains(id)) missing(id);
        return maybe_u64(id).value_or(0);
    }
    std::optional<bool> maybe_bool(std::string_view id) {
        auto value = matches_.remove_one(id);
        if (!value) return std::nullopt;
        if (*value != "true" && *value != "false") invalid(id, *value);
        return *value == "true";
    }

    template <class T>
    MatchResult<T> finish(T value) {
        if (error_) return fail(std::move(*error_));
        return value;
    }

private:
    std::optional<std::uint64_t> maybe_number(std::string_view id, std::uint64_t max) {
        auto value = matches_.remove_one(id);
        if (!value) return std::nullopt;
        auto parsed = parse_unsigned(*value, max);
        if (!parsed) {
            invalid(id, *value);
            return std::nullopt;
        }
        return parsed.value();
    }
    void missing(std::string_view id) {
        if (!error_) error_ = MatchError{"the following required argument was not provided: " + std::string(id)};
    }
    void invalid(std::string_view id, const std::string& value) {
        if (!error_) error_ = MatchError{"invalid value '" + value + "' for '" + std::string(id) + "'"};
    }

    ArgMatches& matches_;
    std::optional<MatchError> error_;
};

// The group's record when one of its subcommands was given, else absent.
template <class R>
MatchResult<std::optional<R>> group_record(ArgMatches& group) {
    const std::string* name = group.subcommand_name();
    if (name == nullptr || !R::has_subcommand(*name)) return std::optional<R>();
    auto record = R::from_arg_matches(group);
    if (!record) return std::move(record).take_failure();
    return std::optional<R>(std::move(record.value()));
}

// The nested record when the nested group holds one of `names`, else absent.
template <class R, std::size_t N>
MatchResult<std::optional<R>> nested_record(ArgMatches& group, const std::array<std::string_view, N>& names) {
    const std::string* name = group.subcommand_name();
    if (name == nullptr) return std::optional<R>();
    for (std::string_view n : names) {
        if (*name != n) continue;
        auto record = R::from_arg_matches(group);
        if (!record) return std::move(record).take_failure();
        return std::optional<R>(std::move(record.value()));
    }
    return std::optional<R>();
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

constexpr std::array<std::string_view, 7> WORKSPACE_NAMES{"list",  "get",    "create", "update",
                                                           "pause", "resume", "delete"};
constexpr std::array<std::string_view, 7> DEPLOYMENT_NAMES{"list",           "get", "create", "update",
                                                           "pause-automations", "resume-automations", "delete"};
constexpr std::array<std::string_view, 4> FLOW_NAMES{"list", "run", "list-runs", "get-run"};
constexpr std::array<std::string_view, 2> LIST_GET{"list", "get"};
constexpr std::array<std::string_view, 1> LIST_ONLY{"list"};
constexpr std::array<std::string_view, 5> IVRA_NAMES{"run", "provider", "model", "conversation", "tui"};
constexpr std::array<std::string_view, 1> SKILL_NAMES{"install"};
constexpr std::array<std::string_view, 10> COMMAND_NAMES{"workspace", "deployment", "flow",  "environment", "project",
                                                         "profile",   "ivra",       "mcp",   "skill",       "signup"};

}  // namespace

// ---------------------------------------------------------------------------
// Root

CommandDef CliParser::command() {
    CommandDef root = augment_args(CommandDef("elvora-tools", ""));
    finalize(root);
    return root;
}

CommandDef CliParser::augment_args(CommandDef root) {
    static const std::string default_output = "text";
    root.arg(option("output", "OUTPUT", "")
                 .short_option('o')
                 .choice({"text", "json"})
                 .defaults_to(default_output)
                 .everywhere());
    root.arg(option("service-account-id", "SERVICE_ACCOUNT_ID", "Service account ID")
                 .env_fallback("ELVORA_SERVICE_ACCOUNT_ID", false)
                 .everywhere());
    root.arg(option("service-account-key", "SERVICE_ACCOUNT_KEY", "Service account key")
                 .env_fallback("ELVORA_SERVICE_ACCOUNT_KEY", false)
                 .everywhere());
    root.arg(option("instance-api-url", "INSTANCE_API_URL", "Instance API URL")
                 .env_fallback("ELVORA_INSTANCE_API_URL", true)
                 .everywhere());
    root = Commands::augment_subcommands(std::move(root));
    root.version = std::string(VERSION);
    root.about = "CLI for the Elvora Instance web API";
    return root;
}

CommandDef Commands::augment_subcommands(CommandDef root) {
    root.subcommand(
        WorkspaceCommands::augment_subcommands(CommandDef("workspace", "Manage workspaces", WORKSPACE_LONG)));
    root.subcommand(
        DeploymentCommands::augment_subcommands(CommandDef("deployment", "Manage deployments", DEPLOYMENT_LONG)));
    root.subcommand(FlowCommands::augment_subcommands(CommandDef("flow", "Manage flows and flow runs", FLOW_LONG)));
    root.subcommand(CommandDef("environment", "Manage environments", ENVIRONMENT_LONG)
                        .subcommand(CommandDef("list", "List environments"))
                        .subcommand(CommandDef("get", "Get an environment by title")
                                        .bare_help()
                                        .arg(positional("title", "TITLE", "Environment title").mandatory())));
    root.subcommand(CommandDef("project", "Manage projects", PROJECT_LONG)
                        .subcommand(CommandDef("list", "List projects"))
                        .subcommand(CommandDef("get", "Get a project by title")
                                        .bare_help()
                                        .arg(positional("title", "TITLE", "Project title").mandatory())));
    root.subcommand(
        CommandDef("profile", "Manage profiles", PROFILE_LONG)
            .subcommand(CommandDef("list", "List available profiles")
                            .bare_help()
                            .arg(option("workspace", "WORKSPACE", "Workspace title (derives project and branch)"))
                            .arg(option("deployment", "DEPLOYMENT", "Deployment title (derives project and branch)"))
                            .arg(option("project", "PROJECT", "Project name (or UUID) — requires --git-branch")
                                     .needs("branch"))
                            .arg(option("git-branch", "BRANCH", "Git branch (required with --project)")
                                     .identifier("branch"))
                            .arg(option("uuid", "UUID", "UUID (direct override)"))
                            .group(GroupDef{"source", {"workspace", "deployment", "project"}, false})));
    root.subcommand(IvraCommands::augment_subcommands(CommandDef("ivra", "Chat with Ivra AI assistant", IVRA_LONG)));
    root.subcommand(CommandDef("mcp", "Start an MCP server")
                        .arg(flag("http", "Use HTTP transport instead of stdio"))
                        .arg(option("bind", "BIND", "Bind address for HTTP transport")
                                 .defaults_to(std::string(DEFAULT_BIND))
                                 .needs("http")));
    root.subcommand(
        CommandDef("skill", "Manage skills")
            .subcommand(CommandDef("install", "Install elvora-tools skill(s)")
                            .bare_help()
                            .arg(option("target", "TARGET", "Target directory")
                                     .long_text("Target directory\n\nExamples: ./.claude/skills, ~/.claude/skills, "
                                                "./.agents/skills")
                                     .mandatory())
                            .arg(flag("cli", "Install the CLI skill (default if no flags given)"))
                            .arg(flag("python", "Install the Python SDK skill"))
                            .arg(flag("javascript", "Install the JavaScript SDK skill"))
                            .arg(flag("rust", "Install the Rust SDK skill"))
                            .arg(flag("mcp", "Install the MCP server skill"))
                            .arg(flag("all", "Install all skills"))));
    root.subcommand(CommandDef("signup", "Open the Elvora signup page in your browser"));
    return root;
}

bool Commands::has_subcommand(std::string_view name) { return one_of(name, COMMAND_NAMES); }

MatchResult<CliParser> CliParser::from_arg_matches(ArgMatches& matches) {
    CliParser parsed;
    auto output = matches.remove_one("output");
    if (!output) return fail(MatchError{"the following required argument was not provided: output"});
    if (*output == "json") parsed.output = OutputFormat::Json;
    else if (*output == "text") parsed.output = OutputFormat::Text;
    else return fail(MatchError{"invalid value '" + *output + "' for '--output <OUTPUT>'"});
    parsed.service_account_id = matches.remove_one("service_account_id");
    if (auto key = matches.remove_one("service_account_key")) parsed.service_account_key = SecretString::take(*key);
    parsed.instance_api_url = matches.remove_one("instance_api_url");

    const std::string* name = matches.subcommand_name();
    if (name != nullptr && Commands::has_subcommand(*name)) {
        auto [command_name, command_matches] = *matches.remove_subcommand();
        auto command = Commands::from_arg_matches(command_name, command_matches);
        if (!command) return std::move(command).take_failure();
        parsed.subcommand = std::move(command.value());
    }
    return parsed;
}

MatchResult<Commands> Commands::from_arg_matches(std::string_view name, ArgMatches& m) {
    auto wrap = [](auto record, auto make) -> MatchResult<Commands> {
        if (!record) return std::move(record).take_failure();
        return Commands{make(std::move(record.value()))};
    };
    if (name == "workspace")
        return wrap(group_record<WorkspaceCommands>(m), [](auto r) { return Workspace{std::move(r)}; });
    if (name == "deployment")
        return wrap(group_record<DeploymentCommands>(m), [](auto r) { return Deployment{std::move(r)}; });
    if (name == "flow") return wrap(group_record<FlowCommands>(m), [](auto r) { return Flow{std::move(r)}; });
    if (name == "environment")
        return wrap(group_record<EnvironmentCommands>(m), [](auto r) { return Environment{std::move(r)}; });
    if (name == "project")
        return wrap(group_record<ProjectCommands>(m), [](auto r) { return Project{std::move(r)}; });
    if (name == "profile")
        return wrap(group_record<ProfileCommands>(m), [](auto r) { return Profile{std::move(r)}; });
    if (name == "ivra") return wrap(group_record<IvraCommands>(m), [](auto r) { return Ivra{std::move(r)}; });
    if (name == "skill") return wrap(group_record<SkillCommands>(m), [](auto r) { return Skill{std::move(r)}; });
    if (name == "signup") return Commands{Signup{}};
    if (name == "mcp") {
        Reader r(m);
        Mcp mcp;
        mcp.http = r.flag("http");
        mcp.bind = r.text("bind");
        return r.finish(Commands{std::move(mcp)});
    }
    return fail(unrecognized(name));
}

// ---------------------------------------------------------------------------
// workspace and deployment

CommandDef WorkspaceCommands::augment_subcommands(CommandDef group) {
    const RuntimeWords& w = WORKSPACE;
    return std::move(group)
        .subcommand(runtime_list(w))
        .subcommand(titled("get", "Get a workspace by title", w))
        .subcommand(runtime_create(w, "feature/abc --size Medium",
                                   option("auto-snooze-timeout-minutes", "AUTO_SNOOZE_TIMEOUT_MINUTES",
                                          "Minutes of inactivity before auto-snooze")
                                       .u32()))
        .subcommand(runtime_update(w, option("auto-snooze-timeout-minutes", "AUTO_SNOOZE_TIMEOUT_MINUTES",
                                             "New auto-snooze timeout in minutes")
                                          .u32()))
        .subcommand(titled("pause", "Pause a workspace", w))
        .subcommand(titled("resume", "Resume a paused workspace", w))
        .subcommand(runtime_delete(w));
}

CommandDef DeploymentCommands::augment_subcommands(CommandDef group) {
    const RuntimeWords& w = DEPLOYMENT;
    return std::move(group)
        .subcommand(runtime_list(w))
        .subcommand(titled("get", "Get a deployment by title", w))
        .subcommand(runtime_create(w, "main --enable-automations true",
                                   option("enable-automations", "ENABLE_AUTOMATIONS",
                                          "Enable automations (default: true for deployments)")
                                       .boolean()))
        .subcommand(runtime_update(
            w, option("enable-automations", "ENABLE_AUTOMATIONS", "Enable or disable automations").boolean()))
        .subcommand(titled("pause-automations", "Pause automations on a deployment", w))
        .subcommand(titled("resume-automations", "Resume automations on a deployment", w))
        .subcommand(runtime_delete(w));
}

bool WorkspaceCommands::has_subcommand(std::string_view name) { return one_of(name, WORKSPACE_NAMES); }
bool DeploymentCommands::has_subcommand(std::string_view name) { return one_of(name, DEPLOYMENT_NAMES); }

namespace {

// The five subcommands both runtime groups share, read the same way.
template <class Group>
std::optional<MatchResult<Group>> read_shared_runtime(std::string_view name, ArgMatches& m) {
    Reader r(m);
    if (name == "list") {
        typename Group::List v;
        v.title = r.maybe_text("title");
        v.project = r.maybe_text("project");
        v.environment = r.maybe_text("environment");
        return r.finish(Group{std::move(v)});
    }
    if (name == "get") {
        typename Group::Get v;
        v.title = r.text("title");
        v.uuid = r.maybe_text("uuid");
        return r.finish(Group{std::move(v)});
    }
    if (name == "delete") {
        typename Group::Delete v;
        v.title = r.text("title");
        v.uuid = r.maybe_text("uuid");
        v.yes = r.flag("yes");
        return r.finish(Group{std::move(v)});
    }
    if (name == "create") {
        typename Group::Create v;
        v.title = r.text("title");
        v.environment = r.text("environment");
        v.project = r.text("project");
        v.profile = r.text("profile");
        v.git_branch = r.text("git_branch");
        v.git_branch_base = r.maybe_text("git_branch_base");
        v.size = r.maybe_text("size");
        v.storage_size = r.maybe_u32("storage_size");
        if constexpr (std::is_same_v<Group, WorkspaceCommands>)
            v.auto_snooze_timeout_minutes = r.maybe_u32("auto_snooze_timeout_minutes");
        else
            v.enable_automations = r.maybe_bool("enable_automations");
        return r.finish(Group{std::move(v)});
    }
    if (name == "update") {
        typename Group::Update v;
        v.current_title = r.text("current_title");
        v.uuid = r.maybe_text("uuid");
        v.title = r.maybe_text("title");
        v.git_branch = r.maybe_text("git_branch");
        v.git_branch_base = r.maybe_text("git_branch_base");
        v.profile = r.maybe_text("profile");
        v.size = r.maybe_text("size");
        v.storage_size = r.maybe_u32("storage_size");
        if constexpr (std::is_same_v<Group, WorkspaceCommands>)
            v.auto_snooze_timeout_minutes = r.maybe_u32("auto_snooze_timeout_minutes");
        else
            v.enable_automations = r.maybe_bool("enable_automations");
        return r.finish(Group{std::move(v)});
    }
    return std::nullopt;
}

}  // namespace

MatchResult<WorkspaceCommands> WorkspaceCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (auto shared = read_shared_runtime<WorkspaceCommands>(name, m)) return std::move(*shared);
    if (name == "pause" || name == "resume") {
        Reader r(m);
        std::string title = r.text("title");
        std::optional<std::string> uuid = r.maybe_text("uuid");
        if (name == "pause") return r.finish(WorkspaceCommands{Pause{std::move(title), std::move(uuid)}});
        return r.finish(WorkspaceCommands{Resume{std::move(title), std::move(uuid)}});
    }
    return fail(unrecognized(name));
}

MatchResult<DeploymentCommands> DeploymentCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (auto shared = read_shared_runtime<DeploymentCommands>(name, m)) return std::move(*shared);
    if (name == "pause-automations" || name == "resume-automations") {
        Reader r(m);
        std::string title = r.text("title");
        std::optional<std::string> uuid = r.maybe_text("uuid");
        if (name == "pause-automations")
            return r.finish(DeploymentCommands{PauseAutomations{std::move(title), std::move(uuid)}});
        return r.finish(DeploymentCommands{ResumeAutomations{std::move(title), std::move(uuid)}});
    }
    return fail(unrecognized(name));
}

// ---------------------------------------------------------------------------
// flow

CommandDef FlowCommands::augment_subcommands(CommandDef group) {
    return std::move(group)
        .subcommand(with_target(CommandDef("list", "List flows").bare_help()))
        .subcommand(with_target(CommandDef("run", "Run a flow")
                                    .bare_help()
                                    .arg(positional("flow", "FLOW", "Flow name").mandatory()))
                        .arg(option("spec", "SPEC", "Optional spec as JSON"))
                        .arg(flag("resume", "Resume the workspace/deployment if paused before running")))
        .subcommand(with_target(CommandDef("list-runs", "List flow runs").bare_help())
                        .arg(option("status", "STATUS", "Filter by status (e.g. running, succeeded, failed)"))
                        .arg(option("flow", "FLOW", "Filter by flow name").short_option('f'))
                        .arg(option("since", "SINCE", "Filter by start time (ISO 8601)"))
                        .arg(option("until", "UNTIL", "Filter by end time (ISO 8601)"))
                        .arg(option("offset", "OFFSET", "Pagination offset").u64())
                        .arg(option("limit", "LIMIT", "Pagination limit").u64()))
        .subcommand(with_target(CommandDef("get-run", "Get a flow run")
                                    .bare_help()
                                    .arg(positional("name", "NAME", "Flow run name").mandatory())));
}

bool FlowCommands::has_subcommand(std::string_view name) { return one_of(name, FLOW_NAMES); }

MatchResult<FlowCommands> FlowCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    Reader r(m);
    if (name == "list") {
        List v;
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        return r.finish(FlowCommands{std::move(v)});
    }
    if (name == "run") {
        Run v;
        v.flow = r.text("flow");
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        v.spec = r.maybe_text("spec");
        v.resume = r.flag("resume");
        return r.finish(FlowCommands{std::move(v)});
    }
    if (name == "list-runs") {
        ListRuns v;
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        v.status = r.maybe_text("status");
        v.flow = r.maybe_text("flow");
        v.since = r.maybe_text("since");
        v.until = r.maybe_text("until");
        v.offset = r.maybe_u64("offset");
        v.limit = r.maybe_u64("limit");
        return r.finish(FlowCommands{std::move(v)});
    }
    if (name == "get-run") {
        GetRun v;
        v.name = r.text("name");
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        return r.finish(FlowCommands{std::move(v)});
    }
    return fail(unrecognized(name));
}

// ---------------------------------------------------------------------------
// environment, project, profile, skill

bool EnvironmentCommands::has_subcommand(std::string_view name) { return one_of(name, LIST_GET); }

MatchResult<EnvironmentCommands> EnvironmentCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (name == "list") return EnvironmentCommands{List{}};
    if (name == "get") {
        Reader r(m);
        Get v{r.text("title")};
        return r.finish(EnvironmentCommands{std::move(v)});
    }
    return fail(unrecognized(name));
}

bool ProfileCommands::has_subcommand(std::string_view name) { return one_of(name, LIST_ONLY); }

MatchResult<ProfileCommands> ProfileCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (name != "list") return fail(unrecognized(name));
    Reader r(m);
    List v;
    v.workspace = r.maybe_text("workspace");
    v.deployment = r.maybe_text("deployment");
    v.project = r.maybe_text("project");
    v.branch = r.maybe_text("branch");
    v.uuid = r.maybe_text("uuid");
    return r.finish(ProfileCommands{std::move(v)});
}

bool SkillCommands::has_subcommand(std::string_view name) { return one_of(name, SKILL_NAMES); }

MatchResult<SkillCommands> SkillCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (name != "install") return fail(unrecognized(name));
    Reader r(m);
    Install v;
    v.target = r.text("target");
    v.cli = r.flag("cli");
    v.python = r.flag("python");
    v.javascript = r.flag("javascript");
    v.rust = r.flag("rust");
    v.mcp = r.flag("mcp");
    v.all = r.flag("all");
    return r.finish(SkillCommands{std::move(v)});
}

// ---------------------------------------------------------------------------
// ivra

CommandDef IvraCommands::augment_subcommands(CommandDef group) {
    auto context_options = [](CommandDef command, const char* provider_help) {
        return std::move(command)
            .arg(option("workspace", "WORKSPACE", "Workspace to use for context"))
            .arg(option("deployment", "DEPLOYMENT", "Deployment to use for context"))
            .arg(uuid_option())
            .arg(option("provider", "PROVIDER", provider_help).needs("model"))
            .arg(option("model", "MODEL", "LLM model to use"));
    };
    const char* conversation_help = "Continue an existing conversation (by title or ID)";
    const char* resume_help = "Resume the most recent conversation";

    CommandDef run = context_options(CommandDef("run", "Send a message to Ivra")
                                         .bare_help()
                                         .arg(positional("prompt", "PROMPT", "Message to send to Ivra").mandatory()),
                                     "LLM provider name (requires --model)")
                         .arg(option("thread", "THREAD",
                                     "Thread ID to continue a conversation (hidden, use --conversation instead)")
                                  .invisible())
                         .arg(option("conversation", "CONVERSATION", conversation_help)
                                  .excludes("thread")
                                  .excludes("resume"))
                         .arg(flag("resume", resume_help).excludes("thread").excludes("conversation"));
    CommandDef tui = context_options(
                         CommandDef("tui", "Interactive multi-turn conversation with Ivra (Ctrl+C to exit)"),
                                     "LLM provider to use (requires --model)")
                         .arg(option("conversation", "CONVERSATION", conversation_help).excludes("resume"))
                         .arg(flag("resume", resume_help).excludes("conversation"));

    return std::move(group)
        .subcommand(std::move(run))
        .subcommand(
            CommandDef("provider", "Manage Ivra providers").subcommand(CommandDef("list", "List available providers")))
        .subcommand(ModelCommands::augment_subcommands(CommandDef("model", "Manage Ivra models")))
        .subcommand(ConversationCommands::augment_subcommands(
            CommandDef("conversation", "Manage Ivra conversations", CONVERSATION_LONG)))
        .subcommand(std::move(tui));
}

CommandDef ModelCommands::augment_subcommands(CommandDef group) {
    return std::move(group).subcommand(
        CommandDef("list", "List available models")
            .arg(option("provider", "PROVIDER",
                        "Filter by provider name (e.g. \"OpenAI\", \"Elvora Hosted Models\")")));
}

CommandDef ConversationCommands::augment_subcommands(CommandDef group) {
    return std::move(group)
        .subcommand(CommandDef("list", "List recent conversations")
                        .arg(option("limit", "LIMIT", "Maximum number of conversations to return")
                                 .u64()
                                 .defaults_to("40"))
                        .arg(option("offset", "OFFSET", "Pagination offset").u64().defaults_to("0")))
        .subcommand(CommandDef("get", "Get a conversation by title or ID")
                        .bare_help()
                        .arg(positional("title_or_id", "TITLE_OR_ID", "Conversation title or ID").mandatory())
                        .arg(flag("id", "Treat the argument as an ID (skip title lookup)")));
}

bool IvraCommands::has_subcommand(std::string_view name) { return one_of(name, IVRA_NAMES); }

MatchResult<IvraCommands> IvraCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (name == "run") {
        Reader r(m);
        Run v;
        v.prompt = r.text("prompt");
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        v.provider = r.maybe_text("provider");
        v.model = r.maybe_text("model");
        v.thread = r.maybe_text("thread");
        v.conversation = r.maybe_text("conversation");
        v.resume = r.flag("resume");
        return r.finish(IvraCommands{std::move(v)});
    }
    if (name == "provider") {
        auto record = nested_record<ProviderCommands>(m, LIST_ONLY);
        if (!record) return std::move(record).take_failure();
        return IvraCommands{Provider{std::move(record.value())}};
    }
    if (name == "model") {
        auto record = nested_record<ModelCommands>(m, LIST_ONLY);
        if (!record) return std::move(record).take_failure();
        return IvraCommands{Model{std::move(record.value())}};
    }
    if (name == "conversation") {
        auto record = nested_record<ConversationCommands>(m, LIST_GET);
        if (!record) return std::move(record).take_failure();
        return IvraCommands{Conversation{std::move(record.value())}};
    }
    if (name == "tui") {
        Reader r(m);
        Tui v;
        v.workspace = r.maybe_text("workspace");
        v.deployment = r.maybe_text("deployment");
        v.uuid = r.maybe_text("uuid");
        v.provider = r.maybe_text("provider");
        v.model = r.maybe_text("model");
        v.conversation = r.maybe_text("conversation");
        v.resume = r.flag("resume");
        return r.finish(IvraCommands{std::move(v)});
    }
    return fail(unrecognized(name));
}

MatchResult<ProviderCommands> ProviderCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    if (sub->first != "list") return fail(unrecognized(sub->first));
    return ProviderCommands{List{}};
}

MatchResult<ModelCommands> ModelCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    if (name != "list") return fail(unrecognized(name));
    return ModelCommands{List{m.remove_one("provider")}};
}

MatchResult<ConversationCommands> ConversationCommands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{NO_SUBCOMMAND});
    auto& [name, m] = *sub;
    Reader r(m);
    if (name == "get") {
        Get v;
        v.title_or_id = r.text("title_or_id");
        v.id = r.flag("id");
        return r.finish(ConversationCommands{std::move(v)});
    }
    if (name == "list") {
        List v;
        v.limit = r.u64("limit");
        v.offset = r.u64("offset");
        return r.finish(ConversationCommands{std::move(v)});
    }
    return fail(unrecognized(name));
}

}  // namespace elvora::cli
