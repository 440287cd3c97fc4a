#pragma once
// `ivra`: the assistant commands.

#include <optional>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"

namespace elvora::cli {

CommandStatus handle_ivra(Console& console, const ElvoraClient& client, std::optional<IvraCommands> command,
                          OutputFormat output);

}  // namespace elvora::cli
