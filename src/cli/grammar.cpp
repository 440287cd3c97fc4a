// The elvora-tools grammar: one table of fields per command, bound to the
// members of its record; help, parsing and reading all come from the tables.

#include <array>
#include <limits>
#include <type_traits>

#include "cli/commands.hpp"
#include "cli/binding.hpp"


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
// Each *_LONG text is the long help passed as the third CommandDef argument of its group in the
// root table. Most end with example invocations.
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
// Spliced into the long help of both runtime groups' list and create commands.
constexpr const char* NAMES_OR_UUIDS =
    "The --environment and --project flags accept names (resolved to UUIDs) or UUIDs directly.";

}  // namespace

// The two output forms, spelled as on the command line.
template <>
struct ValueOf<OutputFormat> : ChoiceValue<OutputFormat> {
    // The command line spellings and their values. The global output field's default "text" must
    // be one of these spellings.
    static constexpr std::pair<std::string_view, OutputFormat> CHOICES[] = {{"text", OutputFormat::Text},
                                                                            {"json", OutputFormat::Json}};
};

namespace {

// ---------------------------------------------------------------------------
// Workspace and deployment: the two groups share five subcommands

struct RuntimeWords {
    std::string kind;    // "workspace"
    std::string Kind;    // "Workspace"
    std::string plural;  // "workspaces"
};

// The wording for each runtime group. For example, titled turns WORKSPACE into the help "Workspace
// title", and runtime_list turns it into "List workspaces".
const RuntimeWords WORKSPACE{"workspace", "Workspace", "workspaces"};
const RuntimeWords DEPLOYMENT{"deployment", "Deployment", "deployments"};

// Shared by titled, update, the flow target options and the ivra context options.
constexpr const char* UUID_HELP = "Use UUID instead of title";

// Get, pause, resume, delete and their deployment kin: a title and a UUID.
template <class G, class V>
Entry<G> titled(std::string name, std::string about, const RuntimeWords& w, bool bare = true) {
    // The title is the positional argument and uuid a named option. Only the
    // WorkspaceCommands::Delete record also gets yes. The choice is made at compile time, so other
    // records need no yes member.
    std::vector<Field<V>> fields{ELVORA_FIELD(V, title).positional().help(w.Kind + " title"),
                                 ELVORA_FIELD(V, uuid).help(UUID_HELP)};
    if constexpr (std::is_same_v<V, WorkspaceCommands::Delete>)
        fields.push_back(ELVORA_FIELD(V, yes).help("Skip confirmation"));
    CommandDef command(std::move(name), std::move(about));
    // No call shown passes bare, so every command built here has help_on_empty set.
    command.help_on_empty = bare;
    return record<G, V>(std::move(command), std::move(fields));
}

template <class G>
Entry<G> runtime_list(const RuntimeWords& w) {
    using V = typename G::List;
    // For DEPLOYMENT this starts "List deployments, optionally filtered…", and its examples use
    // "elvora-tools deployment list".
    std::string long_about = "List " + w.plural + ", optionally filtered by title, environment, or project.\n\n" +
                             NAMES_OR_UUIDS + "\n\nExamples:\n  elvora-tools " + w.kind + " list\n  elvora-tools " +
                             w.kind + " list --environment Production\n  elvora-tools " + w.kind +
                             " list --project MyProject";
    // All three filters are named options; none is positional.
    return record<G, V>(CommandDef("list", "List " + w.plural, long_about),
                        {ELVORA_FIELD(V, title).help("Filter by title"),
                         ELVORA_FIELD(V, project).help("Filter by project name (or UUID)"),
                         ELVORA_FIELD(V, environment).help("Filter by environment name (or UUID)")});
}

// The field only workspaces or only deployments have, with its help for create or update.
template <class V>
Field<V> runtime_specific(bool create) {
    // if constexpr makes the choice per record type. Workspace create and update get
    // auto_snooze_timeout_minutes, and any other record gets enable_automations. The untaken
    // branch is never instantiated, so each record needs only its own member.
    if constexpr (std::is_same_v<V, WorkspaceCommands::Create> || std::is_same_v<V, WorkspaceCommands::Update>)
        return ELVORA_FIELD(V, auto_snooze_timeout_minutes)
            .help(create ? "Minutes of inactivity before auto-snooze" : "New auto-snooze timeout in minutes");
    else
        return ELVORA_FIELD(V, enable_automations)
            .help(create ? "Enable automations (default: true for deployments)" : "Enable or disable automations");
}

// create sets help_on_empty and gives two example lines in its long help. The second example
// differs per group.
template <class G>
Entry<G> runtime_create(const RuntimeWords& w, const std::string& second_example) {
    using V = typename G::Create;
    // The example title is "my-ws" for workspaces and "prod" otherwise. The first example ends in
    // "--git-branch main"; the second appends second_example, e.g. "--git-branch feature/abc
    // --size Medium" for workspaces.
    std::string first = "elvora-tools " + w.kind + " create --title " + (w.kind == "workspace" ? "my-ws" : "prod") +
                        " --environment Production --project MyProject --profile default --git-branch ";
    std::string long_about = "Create a new " + w.kind + ".\n\n" + NAMES_OR_UUIDS + "\n\nExamples:\n  " + first +
                             "main\n  " + first + second_example;
    CommandDef command("create", "Create a " + w.kind, long_about);
    command.help_on_empty = true;
    // runtime_specific comes last, after the fields both groups share.
    return record<G, V>(std::move(command), {ELVORA_FIELD(V, title).help(w.Kind + " title"),
                                             ELVORA_FIELD(V, environment).help("Environment name (or UUID)"),
                                             ELVORA_FIELD(V, project).help("Project name (or UUID)"),
                                             ELVORA_FIELD(V, profile).help("Configuration profile"),
                                             ELVORA_FIELD(V, git_branch).help("Git branch"),
                                             ELVORA_FIELD(V, git_branch_base).help("Base git branch"),
                                             ELVORA_FIELD(V, size).help("Size (e.g. Small, Medium, Large)"),
                                             ELVORA_FIELD(V, storage_size).help("Storage size in GB"),
                                             runtime_specific<V>(true)});
}

template <class G>
Entry<G> runtime_update(const RuntimeWords& w) {
    using V = typename G::Update;
    CommandDef command("update", "Update a " + w.kind);
    command.help_on_empty = true;
    // current_title, the positional, picks the runtime to change, while title is its new title, so
    // selecting and renaming use separate members.
    return record<G, V>(std::move(command),
                        {ELVORA_FIELD(V, current_title).positional().help(w.Kind + " title"),
                         ELVORA_FIELD(V, uuid).help(UUID_HELP), ELVORA_FIELD(V, title).help("New title"),
                         ELVORA_FIELD(V, git_branch).help("Switch to a different git branch"),
                         ELVORA_FIELD(V, git_branch_base).help("New base git branch"),
                         ELVORA_FIELD(V, profile).help("New profile"), ELVORA_FIELD(V, size).help("New size"),
                         ELVORA_FIELD(V, storage_size).help("New storage size in GB"), runtime_specific<V>(false)});
}

const Table<WorkspaceCommands>& workspace_table() {
    using G = WorkspaceCommands;
    // A function-local static is built once, on the first call; the language makes that first
    // initialization thread-safe. Every later call returns the same table.
    static const Table<G> table{
        runtime_list<G>(WORKSPACE),
        titled<G, G::Get>("get", "Get a workspace by title", WORKSPACE),
        runtime_create<G>(WORKSPACE, "feature/abc --size Medium"),
        runtime_update<G>(WORKSPACE),
        titled<G, G::Pause>("pause", "Pause a workspace", WORKSPACE),
        titled<G, G::Resume>("resume", "Resume a paused workspace", WORKSPACE),
        titled<G, G::Delete>("delete", "Delete a workspace", WORKSPACE),
    };
    return table;
}

const Table<DeploymentCommands>& deployment_table() {
    using G = DeploymentCommands;
    // Same shape as the workspace table, except that pause and resume act on automations under
    // their own command names.
    static const Table<G> table{
        runtime_list<G>(DEPLOYMENT),
        titled<G, G::Get>("get", "Get a deployment by title", DEPLOYMENT),
        runtime_create<G>(DEPLOYMENT, "main --enable-automations true"),
        runtime_update<G>(DEPLOYMENT),
        titled<G, G::PauseAutomations>("pause-automations", "Pause automations on a deployment", DEPLOYMENT),
        titled<G, G::ResumeAutomations>("resume-automations", "Resume automations on a deployment", DEPLOYMENT),
        titled<G, G::Delete>("delete", "Delete a deployment", DEPLOYMENT),
    };
    return table;
}

// ---------------------------------------------------------------------------
// flow

// The three ways a flow command names its runtime; exactly one is required.
template <class V>
std::vector<Field<V>> target_fields() {
    // The GroupDef in flow_command names these same three members, so renaming one here means
    // changing the strings there too.
    return {ELVORA_FIELD(V, workspace).help("Workspace title"), ELVORA_FIELD(V, deployment).help("Deployment title"),
            ELVORA_FIELD(V, uuid).help(UUID_HELP)};
}

template <class V>
std::vector<Field<V>> fields(std::vector<Field<V>> first, std::vector<Field<V>> then) {
    // Appends then after first, keeping order. For run this gives the flow positional, then the
    // three target options, then spec and resume.
    for (Field<V>& f : then) first.push_back(std::move(f));
    return first;
}

template <class G, class V>
Entry<G> flow_command(std::string name, std::string about, std::vector<Field<V>> all) {
    CommandDef command(std::move(name), std::move(about));
    // Set for all four flow commands, list included, even though list has no positional argument.
    command.help_on_empty = true;
    // Every flow command gets the "target" group over its workspace, deployment and uuid options,
    // with the group's third member set to true.
    return record<G, V>(std::move(command), std::move(all),
                        {GroupDef{"target", {"workspace", "deployment", "uuid"}, true}});
}

const Table<FlowCommands>& flow_table() {
    using G = FlowCommands;
    using Run = G::Run;
    using ListRuns = G::ListRuns;
    using GetRun = G::GetRun;
    // Run and get-run put their positional first. list-runs gives its flow filter the short name
    // -f.
    static const Table<G> table{
        flow_command<G, G::List>("list", "List flows", target_fields<G::List>()),
        flow_command<G, Run>("run", "Run a flow",
                             fields<Run>(fields<Run>({ELVORA_FIELD(Run, flow).positional().help("Flow name")},
                                                     target_fields<Run>()),
                                         {ELVORA_FIELD(Run, spec).help("Optional spec as JSON"),
                                          ELVORA_FIELD(Run, resume).help(
                                              "Resume the workspace/deployment if paused before running")})),
        flow_command<G, ListRuns>(
            "list-runs", "List flow runs",
            fields<ListRuns>(target_fields<ListRuns>(),
                             {ELVORA_FIELD(ListRuns, status).help("Filter by status (e.g. running, succeeded, failed)"),
                              ELVORA_FIELD(ListRuns, flow).short_name('f').help("Filter by flow name"),
                              ELVORA_FIELD(ListRuns, since).help("Filter by start time (ISO 8601)"),
                              ELVORA_FIELD(ListRuns, until).help("Filter by end time (ISO 8601)"),
                              ELVORA_FIELD(ListRuns, offset).help("Pagination offset"),
                              ELVORA_FIELD(ListRuns, limit).help("Pagination limit")})),
        flow_command<G, GetRun>(
            "get-run", "Get a flow run",
            fields<GetRun>({ELVORA_FIELD(GetRun, name).positional().help("Flow run name")}, target_fields<GetRun>())),
    };
    return table;
}

// ---------------------------------------------------------------------------
// environment, project, profile, skill, mcp, signup

// `environment` and `project` share their record; only their texts differ.
Table<EnvironmentCommands> titled_lookup(const std::string& kind, const std::string& article) {
    using G = EnvironmentCommands;
    // The article keeps the help grammatical: "Get an environment by title", "Get a project by
    // title".
    CommandDef get("get", "Get " + article + " " + kind + " by title");
    get.help_on_empty = true;
    std::string Kind = kind;
    // Upper-cases the first letter by ASCII arithmetic, so kind must start with a lowercase ASCII
    // letter: 'p' becomes 'P' in "Project".
    Kind[0] = static_cast<char>(Kind[0] - 'a' + 'A');
    // list takes no fields; get's only field is the positional title.
    return {record<G, G::List>(CommandDef("list", "List " + kind + "s"), {}),
            record<G, G::Get>(std::move(get), {ELVORA_FIELD(G::Get, title).positional().help(Kind + " title")})};
}

const Table<EnvironmentCommands>& environment_table() {
    // Each of the two lookup tables is built from titled_lookup once and then reused.
    static const Table<EnvironmentCommands> table = titled_lookup("environment", "an");
    return table;
}

const Table<EnvironmentCommands>& project_table() {
    // Projects reuse the EnvironmentCommands record, so no project group appears among the
    // ELVORA_GROUP expansions below.
    static const Table<EnvironmentCommands> table = titled_lookup("project", "a");
    return table;
}

const Table<ProfileCommands>& profile_table() {
    using G = ProfileCommands;
    using V = G::List;
    CommandDef list("list", "List available profiles");
    list.help_on_empty = true;
    // project needs branch, an option spelled --git-branch while its member keeps the name branch.
    // The "source" group covers workspace, deployment and project; uuid stays outside it.
    static const Table<G> table{record<G, V>(
        std::move(list),
        {ELVORA_FIELD(V, workspace).help("Workspace title (derives project and branch)"),
         ELVORA_FIELD(V, deployment).help("Deployment title (derives project and branch)"),
         ELVORA_FIELD(V, project).help("Project name (or UUID) — requires --git-branch").needs("branch"),
         ELVORA_FIELD(V, branch).long_name("git-branch").help("Git branch (required with --project)"),
         ELVORA_FIELD(V, uuid).help("UUID (direct override)")},
        {GroupDef{"source", {"workspace", "deployment", "project"}, false}})};
    return table;
}

const Table<SkillCommands>& skill_table() {
    using G = SkillCommands;
    using V = G::Install;
    CommandDef install("install", "Install elvora-tools skill(s)");
    install.help_on_empty = true;
    // The target option's long_help adds example directories beyond its short help. The other six
    // options are plain switches.
    static const Table<G> table{record<G, V>(
        std::move(install),
        {ELVORA_FIELD(V, target)
             .help("Target directory")
             .long_help("Target directory\n\nExamples: ./.claude/skills, ~/.claude/skills, ./.agents/skills"),
         ELVORA_FIELD(V, cli).help("Install the CLI skill (default if no flags given)"),
         ELVORA_FIELD(V, python).help("Install the Python SDK skill"),
         ELVORA_FIELD(V, javascript).help("Install the JavaScript SDK skill"),
         ELVORA_FIELD(V, rust).help("Install the Rust SDK skill"),
         ELVORA_FIELD(V, mcp).help("Install the MCP server skill"), ELVORA_FIELD(V, all).help("Install all skills")})};
    return table;
}

// ---------------------------------------------------------------------------
// ivra

// The context every assistant conversation may name, and the model choice.
template <class V>
std::vector<Field<V>> context_fields(const char* provider_help) {
    // provider declares that it needs model; model declares nothing back, so the dependency runs
    // one way only.
    return {ELVORA_FIELD(V, workspace).help("Workspace to use for context"),
            ELVORA_FIELD(V, deployment).help("Deployment to use for context"), ELVORA_FIELD(V, uuid).help(UUID_HELP),
            ELVORA_FIELD(V, provider).help(provider_help).needs("model"),
            ELVORA_FIELD(V, model).help("LLM model to use")};
}

// Shared by run and tui, whose conversation and resume options carry the same help.
constexpr const char* CONVERSATION_HELP = "Continue an existing conversation (by title or ID)";
constexpr const char* RESUME_HELP = "Resume the most recent conversation";

const Table<ProviderCommands>& provider_table() {
    using G = ProviderCommands;
    // The provider group has only list, with no fields.
    static const Table<G> table{record<G, G::List>(CommandDef("list", "List available providers"), {})};
    return table;
}

const Table<ModelCommands>& model_table() {
    using G = ModelCommands;
    // One provider filter; unlike the one in ivra run, it declares no dependency on model.
    static const Table<G> table{record<G, G::List>(
        CommandDef("list", "List available models"),
        {ELVORA_FIELD(G::List, provider).help("Filter by provider name (e.g. \"OpenAI\", \"Elvora Hosted Models\")")})};
    return table;
}

const Table<ConversationCommands>& conversation_table() {
    using G = ConversationCommands;
    using List = G::List;
    using Get = G::Get;
    CommandDef get("get", "Get a conversation by title or ID");
    get.help_on_empty = true;
    // Defaults are given as text, the same form as typed arguments.
    static const Table<G> table{
        record<G, List>(CommandDef("list", "List recent conversations"),
                        {ELVORA_FIELD(List, limit).help("Maximum number of conversations to return").defaults_to("40"),
                         ELVORA_FIELD(List, offset).help("Pagination offset").defaults_to("0")}),
        record<G, Get>(std::move(get),
                       {ELVORA_FIELD(Get, title_or_id).positional().help("Conversation title or ID"),
                        ELVORA_FIELD(Get, id).help("Treat the argument as an ID (skip title lookup)")}),
    };
    return table;
}

const Table<IvraCommands>& ivra_table() {
    using G = IvraCommands;
    using Run = G::Run;
    using Tui = G::Tui;
    CommandDef run("run", "Send a message to Ivra");
    run.help_on_empty = true;
    // run declares its exclusions on both sides: conversation excludes thread and resume, and
    // resume excludes thread and conversation. The hidden thread option declares none. tui has no
    // thread option, so its conversation and resume only exclude each other.
    static const Table<G> table{
        record<G, Run>(
            std::move(run),
            fields<Run>(fields<Run>({ELVORA_FIELD(Run, prompt).positional().help("Message to send to Ivra")},
                                    context_fields<Run>("LLM provider name (requires --model)")),
                        {ELVORA_FIELD(Run, thread)
                             .help("Thread ID to continue a conversation (hidden, use --conversation instead)")
                             .hidden(),
                         ELVORA_FIELD(Run, conversation).help(CONVERSATION_HELP).excludes("thread").excludes("resume"),
                         ELVORA_FIELD(Run, resume).help(RESUME_HELP).excludes("thread").excludes("conversation")})),
        nested<G, G::Provider>(CommandDef("provider", "Manage Ivra providers"), provider_table()),
        nested<G, G::Model>(CommandDef("model", "Manage Ivra models"), model_table()),
        nested<G, G::Conversation>(CommandDef("conversation", "Manage Ivra conversations", CONVERSATION_LONG),
                                   conversation_table()),
        record<G, Tui>(CommandDef("tui", "Interactive multi-turn conversation with Ivra (Ctrl+C to exit)"),
                       fields<Tui>(context_fields<Tui>("LLM provider to use (requires --model)"),
                                   {ELVORA_FIELD(Tui, conversation).help(CONVERSATION_HELP).excludes("resume"),
                                    ELVORA_FIELD(Tui, resume).help(RESUME_HELP).excludes("conversation")})),
    };
    return table;
}

// ---------------------------------------------------------------------------
// The root

const Table<Commands>& commands_table() {
    using G = Commands;
    using Mcp = G::Mcp;
    // Groups are attached with nested over their own tables; mcp and signup are records of the
    // root itself. bind defaults to DEFAULT_BIND and needs http.
    static const Table<G> table{
        nested<G, G::Workspace>(CommandDef("workspace", "Manage workspaces", WORKSPACE_LONG), workspace_table()),
        nested<G, G::Deployment>(CommandDef("deployment", "Manage deployments", DEPLOYMENT_LONG), deployment_table()),
        nested<G, G::Flow>(CommandDef("flow", "Manage flows and flow runs", FLOW_LONG), flow_table()),
        nested<G, G::Environment>(CommandDef("environment", "Manage environments", ENVIRONMENT_LONG),
                                  environment_table()),
        nested<G, G::Project>(CommandDef("project", "Manage projects", PROJECT_LONG), project_table()),
        nested<G, G::Profile>(CommandDef("profile", "Manage profiles", PROFILE_LONG), profile_table()),
        nested<G, G::Ivra>(CommandDef("ivra", "Chat with Ivra AI assistant", IVRA_LONG), ivra_table()),
        record<G, Mcp>(CommandDef("mcp", "Start an MCP server"),
                       {ELVORA_FIELD(Mcp, http).help("Use HTTP transport instead of stdio"),
                        ELVORA_FIELD(Mcp, bind)
                            .help("Bind address for HTTP transport")
                            .defaults_to(std::string(DEFAULT_BIND))
                            .needs("http")}),
        nested<G, G::Skill>(CommandDef("skill", "Manage skills"), skill_table()),
        record<G, G::Signup>(CommandDef("signup", "Open the Elvora signup page in your browser"), {}),
    };
    return table;
}

// The global options, bound to the parsed command line's own members.
const std::vector<Field<CliParser>>& global_fields() {
    using R = CliParser;
    // Each option is marked global, and three can also come from the named environment variables.
    // output's default "text" matches a spelling in ValueOf<OutputFormat>.
    static const std::vector<Field<R>> table{
        ELVORA_FIELD(R, output).short_name('o').defaults_to("text").global(),
        ELVORA_FIELD(R, service_account_id).help("Service account ID").env("ELVORA_SERVICE_ACCOUNT_ID", false).global(),
        ELVORA_FIELD(R, service_account_key)
            .help("Service account key")
            .env("ELVORA_SERVICE_ACCOUNT_KEY", false)
            .global(),
        ELVORA_FIELD(R, instance_api_url).help("Instance API URL").env("ELVORA_INSTANCE_API_URL", true).global(),
    };
    return table;
}

}  // namespace

CommandDef CliParser::command() {
    // Built afresh on every call: global arguments and subcommands first, then finalize over the
    // finished tree.
    CommandDef root = augment_args(CommandDef("elvora-tools", ""));
    finalize(root);
    return root;
}

CommandDef CliParser::augment_args(CommandDef root) {
    // Global options go into the root's args before the subcommands are attached. version and
    // about are set last, replacing the empty about passed in.
    for (const Field<CliParser>& f : global_fields()) root.args.push_back(f.def);
    root = Commands::augment_subcommands(std::move(root));
    root.version = std::string(VERSION);
    root.about = "CLI for the Elvora Instance web API";
    return root;
}

MatchResult<CliParser> CliParser::from_arg_matches(ArgMatches& matches) {
    CliParser parsed;
    Reading reading;
    // All globals are read first. A failure recorded in reading stops the parse before any
    // subcommand is looked at.
    for (const Field<CliParser>& f : global_fields()) f.read(parsed, matches, reading);
    if (reading.error) return fail(std::move(*reading.error));
    const std::string* name = matches.subcommand_name();
    // A missing or unknown subcommand name leaves parsed.subcommand at its default instead of
    // failing here.
    if (name != nullptr && Commands::has_subcommand(*name)) {
        // remove_subcommand takes the subcommand's name and matches out of matches before the root
        // table reads them.
        auto [command_name, command_matches] = *matches.remove_subcommand();
        auto command = Commands::from_arg_matches(command_name, command_matches);
        if (!command) return std::move(command).take_failure();
        parsed.subcommand = std::move(command.value());
    }
    return parsed;
}

// The root's three entry points go through commands_table, like the group ones the macro below
// writes.
CommandDef Commands::augment_subcommands(CommandDef root) { return with_subcommands(std::move(root), commands_table()); }
bool Commands::has_subcommand(std::string_view name) { return find_entry(commands_table(), name) != nullptr; }
MatchResult<Commands> Commands::from_arg_matches(std::string_view name, ArgMatches& matches) {
    const Entry<Commands>* entry = find_entry(commands_table(), name);
    // Reached only for a name not in the root table; the message quotes the name as given.
    if (entry == nullptr) return fail(MatchError{"the subcommand '" + std::string(name) + "' wasn't recognized"});
    return entry->read(matches);
}

// Each group's three entry points, from its table.
#define ELVORA_GROUP(Group, table)                                                                                 \
    CommandDef Group::augment_subcommands(CommandDef group) { return with_subcommands(std::move(group), table()); } \
    bool Group::has_subcommand(std::string_view name) { return find_entry(table(), name) != nullptr; }            \
    MatchResult<Group> Group::from_arg_matches(ArgMatches& matches) { return read_group(table(), matches); }

// One expansion per record that has its own table. EnvironmentCommands covers both environment and
// project.
ELVORA_GROUP(WorkspaceCommands, workspace_table)
ELVORA_GROUP(DeploymentCommands, deployment_table)
ELVORA_GROUP(FlowCommands, flow_table)
ELVORA_GROUP(EnvironmentCommands, environment_table)
ELVORA_GROUP(ProfileCommands, profile_table)
ELVORA_GROUP(SkillCommands, skill_table)
ELVORA_GROUP(IvraCommands, ivra_table)
ELVORA_GROUP(ProviderCommands, provider_table)
ELVORA_GROUP(ModelCommands, model_table)
ELVORA_GROUP(ConversationCommands, conversation_table)

}  // namespace elvora::cli
