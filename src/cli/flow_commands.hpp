#pragma once
// `flow`: flows and flow runs of a runtime named by workspace, deployment or identifier.

#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"
#include "core/json_reader.hpp"

namespace elvora::cli {

CommandStatus handle_flow(Console& console, const ElvoraClient& client, std::optional<FlowCommands> command,
                          OutputFormat output);

// "invalid JSON spec: {}" with the reader's description of the fault and where it is.
CliError invalid_spec_error(const json::ParseError& error);

}  // namespace elvora::cli
