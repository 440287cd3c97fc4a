/*
 * Handlers for the environment, project and profile commands. Each one turns a parsed subcommand
 * into one client query and prints the result as JSON, or as a table or detail block. It returns
 * an error status when the query fails. Environment and project share handle_titled, which either
 * lists all records or fetches one by title. Profile first works out which runtime, or which
 * project and branch, to ask about.
 */
#include "cli/lookup_commands.hpp"

#include <functional>

namespace elvora::cli {
namespace {

void print_detail_block(Console& console, const Environment& e) {
    // The width 8 leaves room past the longest label in this block, "Title:" at 6 characters.
    constexpr std::size_t width = 8;
    print_detail(console, width, "Title:", e.title);
    print_detail(console, width, "UUID:", e.uuid);
    print_detail(console, width, "ID:", e.id);
}

void print_detail_block(Console& console, const Project& p) {
    // This is wider than for environments because "Repository:" is 11 characters long.
    constexpr std::size_t width = 13;
    print_detail(console, width, "Title:", p.title);
    print_detail(console, width, "UUID:", p.uuid);
    print_detail(console, width, "ID:", p.id);
    // A project without a path shows "-".
    print_detail(console, width, "Path:", p.path.value_or("-"));
    print_detail(console, width, "Repository:", p.repository_uuid);
}

// Each row overload gives one cell per header that its handler passes: TITLE and UUID for
// environments, and TITLE, UUID and PATH for projects. print_records picks the overload by Record.
std::vector<std::string> row(const Environment& e) { return {e.title, e.uuid}; }
std::vector<std::string> row(const Project& p) { return {p.title, p.uuid, p.path.value_or("-")}; }

template <class Record>
CommandStatus print_records(Console& console, const Result<std::vector<Record>>& records,
                            const std::vector<std::string>& headers, OutputFormat output) {
    // A failed query is returned as a command error before this function prints anything.
    if (!records) return command_error(records.error());
    // JSON prints the whole vector at once, so only the table form needs rows built per record.
    if (output == OutputFormat::Json) return print_json(console, records.value());
    std::vector<std::vector<std::string>> rows;
    for (const Record& r : records.value()) rows.push_back(row(r));
    print_table(console, headers, rows);
    return {};
}

// What to ask for: a runtime (explicit, or by workspace or deployment title),
// else a project with its branch.
BasicResult<std::optional<std::string>, CliError> profile_runtime(const ElvoraClient& client,
                                                                   const ProfileCommands::List& c) {
    // An explicit uuid wins over every title and over the project.
    if (c.uuid) return std::optional<std::string>(c.uuid);
    // Workspace is tried before deployment, and only the first title given is looked up. The loop
    // returns on the first set option, whether that lookup succeeds or fails.
    for (auto [title, kind] : {std::pair{&c.workspace, RuntimeKind::Workspace},
                               std::pair{&c.deployment, RuntimeKind::Deployment}}) {
        if (!*title) continue;
        auto runtime = client.find_runtime_by_title(**title, kind);
        if (!runtime) return command_error(runtime.error());
        return std::optional<std::string>(runtime->uuid);
    }
    // An empty optional tells handle_profile to query by project and branch instead of by runtime.
    if (c.project) return std::optional<std::string>();
    return command_error("provide --workspace, --deployment, or --project with --git-branch");
}

}  // namespace

namespace {

// `environment` and `project`: the same record, listed or fetched by title.
template <class Record>
CommandStatus handle_titled(Console& console, std::optional<EnvironmentCommands> command, std::string_view group,
                            const std::function<Result<std::vector<Record>>()>& list,
                            const std::function<Result<Record>(const std::string&)>& get,
                            const std::vector<std::string>& headers, OutputFormat output) {
    if (!command) return print_subcommand_help(console, group);
    // Anything other than List is read as Get, and its title is fetched.
    if (std::holds_alternative<EnvironmentCommands::List>(command->variant))
        return print_records(console, list(), headers, output);
    auto record = get(std::get<EnvironmentCommands::Get>(command->variant).title);
    if (!record) return command_error(record.error());
    // A single record uses print_detail_block unless JSON is asked for, as print_records does for
    // lists.
    if (output == OutputFormat::Json) return print_json(console, record.value());
    print_detail_block(console, record.value());
    return {};
}

}  // namespace

CommandStatus handle_environment(Console& console, const ElvoraClient& client,
                                 std::optional<EnvironmentCommands> command, OutputFormat output) {
    // The lambdas capture client by reference. handle_titled calls them before it returns, so the
    // reference is still valid when they run.
    return handle_titled<Environment>(
        console, std::move(command), "environment", [&] { return client.list_environments(); },
        [&](const std::string& title) { return client.get_environment(title); }, {"TITLE", "UUID"}, output);
}

CommandStatus handle_project(Console& console, const ElvoraClient& client, std::optional<ProjectCommands> command,
                             OutputFormat output) {
    return handle_titled<Project>(
        console, std::move(command), "project", [&] { return client.list_projects(); },
        [&](const std::string& title) { return client.get_project(title); }, {"TITLE", "UUID", "PATH"}, output);
}

CommandStatus handle_profile(Console& console, const ElvoraClient& client, std::optional<ProfileCommands> command,
                             OutputFormat output) {
    if (!command) return print_subcommand_help(console, "profile");
    const auto& c = std::get<ProfileCommands::List>(command->variant);
    auto runtime = profile_runtime(client, c);
    // The failure is moved out unchanged, so it keeps the error built in profile_runtime.
    if (!runtime) return std::move(runtime).take_failure();
    // A chosen runtime carries its own project and branch.
    auto profiles = runtime.value() ? client.list_profiles(runtime.value(), std::nullopt, std::nullopt)
                                    : client.list_profiles(std::nullopt, c.project, c.branch);
    if (!profiles) return command_error(profiles.error());
    if (output == OutputFormat::Json) return print_json(console, profiles.value());
    std::vector<std::vector<std::string>> rows;
    // Profiles are plain names, so the table has a single PROFILE column with one row per name.
    for (const std::string& name : profiles.value()) rows.push_back({name});
    print_table(console, {"PROFILE"}, rows);
    return {};
}

}  // namespace elvora::cli
