/*
 * Builds the server object of one session. The two factories differ only in whether a client is
 * held. The constructor indexes the tools by name and renders the tools/list JSON once, and
 * lookups and the client check later only read that fixed state. A missing client becomes an error
 * that carries the stored init_error text.
 */
#include "mcp/server.hpp"

#include <algorithm>

#include "mcp/json_rpc.hpp"

namespace elvora::mcp {

std::shared_ptr<const McpServer> McpServer::create(std::shared_ptr<ElvoraClient> client, std::vector<Tool> tools) {
    return std::make_shared<const McpServer>(std::move(client), std::string(), std::move(tools));
}

std::shared_ptr<const McpServer> McpServer::without_client(std::string init_error, std::vector<Tool> tools) {
    return std::make_shared<const McpServer>(nullptr, std::move(init_error), std::move(tools));
}

// by_name_ keys are views into the names held by tools_, so tools_ must not change after this
// loop, and nothing here changes it.
McpServer::McpServer(std::shared_ptr<ElvoraClient> client, std::string init_error, std::vector<Tool> tools)
    : client_(std::move(client)), init_error_(std::move(init_error)), tools_(std::move(tools)) {
    // A later tool under a name already present replaces the earlier one.
    for (std::size_t i = 0; i < tools_.size(); ++i) by_name_[tools_[i].name] = i;

    // One pointer per distinct name: by_name_ keeps only the last index for each name, so a
    // replaced earlier tool is left out of the listing.
    std::vector<const Tool*> sorted;
    sorted.reserve(by_name_.size());
    for (const auto& [name, index] : by_name_) sorted.push_back(&tools_[index]);
    // string_view compares bytes as unsigned char; a shorter common prefix sorts first.
    std::sort(sorted.begin(), sorted.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });

    listing_ = R"({"tools":[)";
    bool first = true;
    for (const Tool* tool : sorted) {
        if (!first) listing_ += ',';
        first = false;
        listing_ += R"({"name":)";
        listing_ += jsonrpc::compact(std::string(tool->name));
        listing_ += R"(,"description":)";
        listing_ += jsonrpc::compact(std::string(tool->description));
        listing_ += R"(,"inputSchema":)";
        // A tool without an input schema is listed with the bare object schema.
        listing_ += tool->input_schema ? jsonrpc::compact(*tool->input_schema) : R"({"type":"object"})";
        listing_ += '}';
    }
    listing_ += "]}";
}

std::variant<std::shared_ptr<ElvoraClient>, ToolError> McpServer::require_client() const {
    // Hands out a new counted reference, so a running job keeps the client alive even if this
    // server object goes first.
    if (client_) return client_;
    return ToolError{INTERNAL_ERROR, "Elvora client is not configured: " + init_error_ +
                                         ". Set ELVORA_SERVICE_ACCOUNT_ID, ELVORA_SERVICE_ACCOUNT_KEY, and "
                                         "ELVORA_INSTANCE_API_URL in the MCP server environment."};
}

const Tool* McpServer::find_tool(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &tools_[it->second];
}

const std::string& McpServer::initialize_result() {
    // Built on the first call, under the language's thread-safe static initialization;
    // ordered_json keeps the keys in the written order when dumped.
    static const std::string text = [] {
        nlohmann::ordered_json info = {
            {"protocolVersion", PROTOCOL_VERSION},
            {"capabilities", {{"tools", nlohmann::ordered_json::object()}}},
            {"serverInfo", {{"name", SERVER_NAME}, {"version", SERVER_VERSION}}},
            {"instructions", INSTRUCTIONS},
        };
        return info.dump();
    }();
    return text;
}

}  // namespace elvora::mcp
