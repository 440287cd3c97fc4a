// A stand-in for the program's tool catalogue, linked only while the real
// tools are not in the tree, so that the process tests can drive the protocol
// layer: `list_workspaces` without filters, answered from the instance.

#include "core/client.hpp"
#include "core/record_io.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp {

std::vector<Tool> tool_catalogue() {
    static const auto schema = std::make_shared<const nlohmann::json>(
        nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}});
    Tool list_workspaces{
        "list_workspaces",
        "List workspaces, optionally filtered by title, project, or environment",
        schema,
        [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
            return BlockingJob([](ElvoraClient& client) -> ToolOutcome {
                auto runtimes = client.list_workspaces(RuntimeFilters{});
                if (!runtimes) return ToolError{INTERNAL_ERROR, runtimes.error().message()};
                return to_output(runtimes.value()).dump(2);
            });
        },
    };
    return {std::move(list_workspaces)};
}

}  // namespace elvora::mcp
