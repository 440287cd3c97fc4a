// The 27 tools in registration order.

#include "mcp/tools/support.hpp"

namespace elvora::mcp {

std::vector<Tool> tool_catalogue() {
    std::vector<Tool> tools;
    tools.reserve(27);
    add_workspace_tools(tools);
    add_deployment_tools(tools);
    add_lookup_tools(tools);
    add_flow_tools(tools);
    add_assistant_tools(tools);
    return tools;
}

}  // namespace elvora::mcp
