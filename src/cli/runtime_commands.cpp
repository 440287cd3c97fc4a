/*
 * Implements the workspace and deployment subcommands on top of ElvoraClient. A group handler
 * picks the subcommand from the parsed variant, turns create and update records into request
 * records, and calls one kind-aware command function for each action. Each command function makes
 * its client calls in order, turns the first failed result into a command error, and prints either
 * JSON or human text through the Console. Update, delete and workspace pause/resume first resolve
 * a title, or a given UUID, to a UUID and then act on that UUID. Messages quote titles through
 * in_quotes, which passes them through terminal_safe.
 */
#include "cli/runtime_commands.hpp"

#include <type_traits>

namespace elvora::cli {
namespace {

// The longest labels used here, such as "Environment:" and "Automations:", are 12 characters.
constexpr std::size_t RUNTIME_LABEL_WIDTH = 14;

std::string kind_word(RuntimeKind kind) { return std::string(to_text(kind)); }

std::string on_off(bool value) { return value ? "on" : "off"; }

// Prints one labelled line per field. Absent optional text fields show "-", while the automations
// and auto-snooze lines are left out entirely when unset; a timeout of 30, for example, prints the
// value "30 min".
void print_runtime_detail(Console& console, const Runtime& r) {
    auto line = [&](std::string_view label, std::string_view value) {
        print_detail(console, RUNTIME_LABEL_WIDTH, label, value);
    };
    line("Title:", r.title);
    line("UUID:", r.uuid);
    line("ID:", r.id);
    line("Kind:", to_text(r.kind));
    line("Health:", health_text(r));
    line("Project:", r.project_uuid);
    line("Environment:", r.environment_uuid);
    line("Profile:", r.profile.value_or("-"));
    line("Branch:", r.git_branch.value_or("-"));
    if (r.enable_automations) line("Automations:", on_off(*r.enable_automations));
    if (r.auto_snooze_timeout_minutes) line("Auto-snooze:", std::to_string(*r.auto_snooze_timeout_minutes) + " min");
    line("Build:", r.build_uuid.value_or("-"));
    line("Created:", r.created_at);
    line("Updated:", r.updated_at);
}

// A one-line message on standard output, or the record as JSON.
CommandStatus print_runtime_result(Console& console, const Runtime& runtime, OutputFormat output,
                                   const std::string& message) {
    if (output == OutputFormat::Json) return print_json(console, runtime);
    console.out(message + "\n");
    return {};
}

// Wraps the terminal_safe form of the text in single quotes, so the title web is shown as 'web'.
std::string in_quotes(std::string_view text) { return "'" + terminal_safe(text) + "'"; }

CommandStatus pause_or_resume_workspace(Console& console, const ElvoraClient& client, const std::string& title,
                                        const std::optional<std::string>& uuid, bool pause, OutputFormat output) {
    // The kind is always Workspace on this path; the optional UUID is handed to the resolver along
    // with the title.
    auto id = client.resolve_runtime_uuid(title, RuntimeKind::Workspace, uuid);
    if (!id) return command_error(id.error());
    // The success message below uses the title from the returned record, not the title the user
    // typed.
    auto runtime = pause ? client.pause_runtime(id.value()) : client.resume_runtime(id.value());
    if (!runtime) return command_error(runtime.error());
    return print_runtime_result(console, runtime.value(), output,
                                std::string(pause ? "Paused" : "Resumed") + " workspace " + in_quotes(runtime->title));
}

CommandStatus pause_or_resume_automations(Console& console, const ElvoraClient& client, const std::string& title,
                                          const std::optional<std::string>& uuid, bool pause, OutputFormat output) {
    // No UUID is resolved on this path: the title and optional UUID go straight to the client
    // call.
    auto runtime = pause ? client.pause_deployment_automations(title, uuid)
                         : client.resume_deployment_automations(title, uuid);
    if (!runtime) return command_error(runtime.error());
    return print_runtime_result(console, runtime.value(), output,
                                std::string(pause ? "Paused" : "Resumed") + " automations on deployment " +
                                    in_quotes(runtime->title));
}

// The optional settings that create and update share, moved from the record into the request.
template <class From, class To>
void move_settings(From& from, To& to) {
    to.git_branch_base = std::move(from.git_branch_base);
    to.size = std::move(from.size);
    to.storage_size = from.storage_size;
    // The requires-checks let record types without these two members compile; for such types the
    // request fields keep their defaults.
    if constexpr (requires { from.auto_snooze_timeout_minutes; })
        to.auto_snooze_timeout_minutes = from.auto_snooze_timeout_minutes;
    if constexpr (requires { from.enable_automations; }) to.enable_automations = from.enable_automations;
}

template <class Create>
RuntimeCreate create_record(Create&& c) {
    // The five identifying fields go through RuntimeCreate::create and the optional settings
    // follow through move_settings, so c is left moved-from.
    RuntimeCreate create = RuntimeCreate::create(std::move(c.title), std::move(c.environment), std::move(c.project),
                                                 std::move(c.profile), std::move(c.git_branch));
    move_settings(c, create);
    return create;
}

template <class Update>
RuntimeUpdate update_record(Update&& u) {
    RuntimeUpdate update;
    update.title = std::move(u.title);
    update.git_branch = std::move(u.git_branch);
    update.profile = std::move(u.profile);
    move_settings(u, update);
    return update;
}

bool has_changes(const RuntimeUpdate& u) {
    // True when any optional field is set. Every field of RuntimeUpdate must appear here, or an
    // update that touches only an unlisted field is rejected as empty.
    return u.title || u.git_branch || u.git_branch_base || u.profile || u.size || u.storage_size ||
           u.auto_snooze_timeout_minutes || u.enable_automations;
}

}  // namespace

CommandStatus print_runtime_list(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                 std::optional<std::string> title, std::optional<std::string> project,
                                 std::optional<std::string> environment, OutputFormat output) {
    RuntimeFilters filters{std::move(title), std::move(project), std::move(environment)};
    // Any kind other than Workspace lists deployments.
    auto runtimes = kind == RuntimeKind::Workspace ? client.list_workspaces(filters) : client.list_deployments(filters);
    if (!runtimes) return command_error(runtimes.error());
    if (output == OutputFormat::Json) return print_json(console, runtimes.value());

    std::vector<std::vector<std::string>> rows;
    for (const Runtime& r : runtimes.value()) {
        // The fourth column depends on the kind: the profile for workspaces and the automation
        // flag ("on" or "off") for deployments, with "-" when the value is absent.
        std::string last = kind == RuntimeKind::Workspace
                               ? r.profile.value_or("-")
                               : (r.enable_automations ? on_off(*r.enable_automations) : std::string("-"));
        rows.push_back({r.title, r.uuid, health_text(r), std::move(last)});
    }
    // The header of the fourth column follows the same kind test as the rows, so the two always
    // match.
    print_table(console, {"TITLE", "UUID", "HEALTH", kind == RuntimeKind::Workspace ? "PROFILE" : "AUTOMATIONS"},
                rows);
    return {};
}

CommandStatus show_runtime(Console& console, const ElvoraClient& client, RuntimeKind kind, const std::string& title,
                           const std::optional<std::string>& uuid, OutputFormat output) {
    // A given UUID fetches the record directly and the kind is not passed; otherwise the title is
    // looked up among runtimes of this kind.
    auto runtime = uuid ? client.get_runtime(*uuid) : client.find_runtime_by_title(title, kind);
    if (!runtime) return command_error(runtime.error());
    if (output == OutputFormat::Json) return print_json(console, runtime.value());
    print_runtime_detail(console, runtime.value());
    return {};
}

CommandStatus create_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     RuntimeCreate create, OutputFormat output) {
    auto runtime = kind == RuntimeKind::Workspace ? client.create_workspace(create) : client.create_deployment(create);
    if (!runtime) return command_error(runtime.error());
    // The message reads, for example, "Created workspace 'web' (<uuid>)", taking the title and
    // UUID from the server's reply.
    return print_runtime_result(console, runtime.value(), output,
                                "Created " + kind_word(kind) + " " + in_quotes(runtime->title) + " (" +
                                    terminal_safe(runtime->uuid) + ")");
}

CommandStatus update_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     const std::string& current_title, const std::optional<std::string>& uuid,
                                     RuntimeUpdate update, OutputFormat output) {
    // Checked before any resolving, so an empty update fails without sending a request.
    if (!has_changes(update))
        return command_error(
            "no fields to update — provide at least one of --title, --git-branch, --profile, --size, etc.");
    auto id = client.resolve_runtime_uuid(current_title, kind, uuid);
    if (!id) return command_error(id.error());
    // The current title is used only to find the UUID; the new title, if any, travels inside the
    // update.
    auto runtime = client.update_runtime(id.value(), update);
    if (!runtime) return command_error(runtime.error());
    return print_runtime_result(console, runtime.value(), output,
                                "Updated " + kind_word(kind) + " " + in_quotes(runtime->title) + " (" +
                                    terminal_safe(runtime->uuid) + ")");
}

CommandStatus delete_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     const std::string& title, const std::optional<std::string>& uuid, bool yes,
                                     OutputFormat output) {
    // Resolving first lets an unknown or ambiguous title fail before anything is asked.
    auto id = client.resolve_runtime_uuid(title, kind, uuid);
    if (!id) return command_error(id.error());
    if (!yes) {
        // The prompt quotes the title as typed, even when a UUID chose the runtime.
        auto confirmed = confirm(console, "Delete " + kind_word(kind) + " " + in_quotes(title) + "? [y/N] ");
        // A failed prompt returns its own failure unchanged rather than a new command error.
        if (!confirmed) return std::move(confirmed).take_failure();
        // Declining ends with a success status and a note on standard error; nothing is deleted.
        if (!confirmed.value()) {
            console.err("Cancelled.\n");
            return {};
        }
    }
    auto deleted = client.delete_runtime(id.value());
    if (!deleted) return command_error(deleted.error());
    // JSON output names only the deleted UUID, as {"deleted": "<uuid>"}.
    if (output == OutputFormat::Json) return print_json(console, OrderedJson{{"deleted", id.value()}});
    console.out("Deleted " + kind_word(kind) + " " + in_quotes(title) + "\n");
    return {};
}

namespace {

// The two groups share five subcommands, each with its own record type; the
// kind and the group's own two subcommands tell them apart.
template <class Group>
CommandStatus handle_runtime_group(Console& console, const ElvoraClient& client, std::optional<Group> command,
                                   OutputFormat output) {
    // Group is one of the two command types, so this is decided at compile time and picks both the
    // kind and the help topic.
    constexpr bool workspace = std::is_same_v<Group, WorkspaceCommands>;
    constexpr RuntimeKind kind = workspace ? RuntimeKind::Workspace : RuntimeKind::Deployment;
    // With no subcommand given, the group's help is printed.
    if (!command) return print_subcommand_help(console, workspace ? "workspace" : "deployment");
    // Each variant alternative gets its own instantiation of the lambda, and the if-constexpr
    // chain keeps only the branch for that type.
    return std::visit(
        [&](auto& c) -> CommandStatus {
            using V = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<V, typename Group::List>) {
                return print_runtime_list(console, client, kind, std::move(c.title), std::move(c.project),
                                          std::move(c.environment), output);
            } else if constexpr (std::is_same_v<V, typename Group::Get>) {
                return show_runtime(console, client, kind, c.title, c.uuid, output);
            } else if constexpr (std::is_same_v<V, typename Group::Create>) {
                return create_runtime_command(console, client, kind, create_record(std::move(c)), output);
            } else if constexpr (std::is_same_v<V, typename Group::Update>) {
                return update_runtime_command(console, client, kind, c.current_title, c.uuid,
                                              update_record(std::move(c)), output);
            } else if constexpr (std::is_same_v<V, typename Group::Delete>) {
                return delete_runtime_command(console, client, kind, c.title, c.uuid, c.yes, output);
            } else if constexpr (workspace) {
                return pause_or_resume_workspace(console, client, c.title, c.uuid,
                                                 std::is_same_v<V, WorkspaceCommands::Pause>, output);
            } else {
                // For deployments the flag is true only for PauseAutomations; the other remaining
                // type resumes automations.
                return pause_or_resume_automations(console, client, c.title, c.uuid,
                                                   std::is_same_v<V, DeploymentCommands::PauseAutomations>, output);
            }
        },
        command->variant);
}

}  // namespace

CommandStatus handle_workspace(Console& console, const ElvoraClient& client, std::optional<WorkspaceCommands> command,
                               OutputFormat output) {
    // The optional is moved into the shared template, and Group is deduced from its type.
    return handle_runtime_group(console, client, std::move(command), output);
}

CommandStatus handle_deployment(Console& console, const ElvoraClient& client,
                                std::optional<DeploymentCommands> command, OutputFormat output) {
    return handle_runtime_group(console, client, std::move(command), output);
}

}  // namespace elvora::cli
