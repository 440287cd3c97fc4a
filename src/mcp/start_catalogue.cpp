// The entry operations with this program's own tool catalogue. Kept apart so
// that the protocol layer links without the tools (its tests bring their own).

#include "mcp/start.hpp"

namespace elvora::mcp {

BasicResult<void, ServeError> run_stdio(Runtime& runtime, Result<Config> config) {
    return run_stdio(runtime, std::move(config), tool_catalogue);
}

}  // namespace elvora::mcp
