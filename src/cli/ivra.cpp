#include "cli/ivra.hpp"

namespace elvora::cli {

// Placeholder until the assistant commands land.
CommandStatus handle_ivra(Console&, const ElvoraClient&, std::optional<IvraCommands>, OutputFormat) {
    return command_error("not available yet");
}

}  // namespace elvora::cli
