// The entry operations with this program's own tool catalogue. Kept apart so
// that the protocol layer links without the tools (its tests bring their own).

#include "mcp/start.hpp"

namespace elvora::mcp {

BasicResult<void, ServeError> run_stdio(Runtime& runtime, Result<Config> config) {
    return run_stdio(runtime, std::move(config), tool_catalogue);
}

BasicResult<void, ServeError> run_http(Runtime& runtime, Result<Config> config, const std::string& bind) {
    return run_http(runtime, std::move(config), bind, tool_catalogue);
}

}  // namespace elvora::mcp
