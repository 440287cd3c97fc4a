/*
 * Implements the flow group. handle_flow picks one of four handlers by the parsed subcommand. Each
 * handler resolves the runtime from its workspace, deployment or UUID option through the client
 * and stops with the client's error on failure. It then makes one more client call and prints
 * either JSON or text: a table, a detail block or a one-line summary.
 */
#include "cli/flow_commands.hpp"

namespace elvora::cli {
namespace {

// The longest label, "Created:", is eight bytes, so every value starts at column 10 with at least
// two spaces before it.
constexpr std::size_t FLOW_RUN_LABEL_WIDTH = 10;

void print_flow_run_detail(Console& console, const FlowRun& run) {
    auto line = [&](std::string_view label, std::string_view value) {
        print_detail(console, FLOW_RUN_LABEL_WIDTH, label, value);
    };
    line("Name:", run.name);
    line("Flow:", run.flow);
    line("Status:", run.status);
    line("Target:", run.runtime_uuid);
    line("Build:", run.build_uuid);
    line("Created:", run.created_at);
    // Printed only when the run carries an error, as compact JSON text.
    if (run.error) line("Error:", run.error->dump());
}

CommandStatus list_flows(Console& console, const ElvoraClient& client, FlowCommands::List& c, OutputFormat output) {
    // A failed lookup ends the command before any flow request is made.
    auto runtime = client.resolve_runtime_target(c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    auto flows = client.list_flows(runtime.value());
    if (!flows) return command_error(flows.error());
    if (output == OutputFormat::Json) return print_json(console, flows.value());
    std::vector<std::vector<std::string>> rows;
    for (const Flow& flow : flows.value()) rows.push_back({flow.name});
    print_table(console, {"NAME"}, rows);
    return {};
}

CommandStatus run_flow(Console& console, const ElvoraClient& client, FlowCommands::Run& c, OutputFormat output) {
    auto runtime = client.resolve_runtime_target(c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    std::optional<Json> spec;
    if (c.spec) {
        // The spec is checked before any request, so a malformed one fails without contacting the
        // server. Only a valid spec is converted to an untyped Json.
        if (auto invalid = json::validate(*c.spec)) return fail(invalid_spec_error(*invalid));
        spec = json::to_untyped(json::View::root(*c.spec));
    }
    auto trigger = client.run_flow(runtime.value(), c.flow, std::move(spec), c.resume);
    if (!trigger) return command_error(trigger.error());
    if (output == OutputFormat::Json) return print_json(console, trigger.value());
    console.out("Triggered flow '" + mend(c.flow) + "' (" + mend(trigger->event_uuid) + ")\n");
    return {};
}

CommandStatus list_runs(Console& console, const ElvoraClient& client, FlowCommands::ListRuns& c, OutputFormat output) {
    auto runtime = client.resolve_runtime_target(c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    // The filters are moved out of the parsed command, leaving c's status, flow, since and until
    // empty afterwards.
    FlowRunFilters filters{std::move(c.status), std::move(c.flow), std::move(c.since),
                           std::move(c.until),  c.offset,          c.limit};
    auto runs = client.list_flow_runs(runtime.value(), filters);
    if (!runs) return command_error(runs.error());
    // The warning goes to standard error before either output form, so JSON on standard output
    // stays the records alone.
    if (runs->truncated) console.err("warning: results may be incomplete (server-side limit reached)\n");
    if (output == OutputFormat::Json) return print_json(console, runs.value());
    std::vector<std::vector<std::string>> rows;
    // Only four columns are shown; the full record is kept for JSON output.
    for (const FlowRun& run : runs->items) rows.push_back({run.name, run.flow, run.status, run.created_at});
    print_table(console, {"NAME", "FLOW", "STATUS", "CREATED"}, rows);
    return {};
}

CommandStatus get_run(Console& console, const ElvoraClient& client, FlowCommands::GetRun& c, OutputFormat output) {
    auto runtime = client.resolve_runtime_target(c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    auto run = client.get_flow_run(runtime.value(), c.name);
    if (!run) return command_error(run.error());
    if (output == OutputFormat::Json) return print_json(console, run.value());
    print_flow_run_detail(console, run.value());
    return {};
}

}  // namespace

CliError invalid_spec_error(const json::ParseError& error) { return CliError{"invalid JSON spec: " + error.text()}; }

CommandStatus handle_flow(Console& console, const ElvoraClient& client, std::optional<FlowCommands> command,
                          OutputFormat output) {
    // A bare flow with no subcommand prints the group's help and succeeds.
    if (!command) return print_subcommand_help(console, "flow");
    return std::visit(Overloaded{
                          [&](FlowCommands::List& c) { return list_flows(console, client, c, output); },
                          [&](FlowCommands::Run& c) { return run_flow(console, client, c, output); },
                          [&](FlowCommands::ListRuns& c) { return list_runs(console, client, c, output); },
                          [&](FlowCommands::GetRun& c) { return get_run(console, client, c, output); },
                      },
                      command->variant);
}

}  // namespace elvora::cli
