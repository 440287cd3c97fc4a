#pragma once
// The server object of one MCP session: the shared client (or the text of why
// there is none), the tool router, and what the server says about itself.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "mcp/tool.hpp"

namespace elvora::mcp {

inline constexpr std::string_view PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::string_view SERVER_NAME = "elvora-tools";
inline constexpr std::string_view SERVER_VERSION = "1.5.0";
inline constexpr std::string_view INSTRUCTIONS =
    "Elvora MCP server. Provides tools to manage workspaces, deployments, flows, and chat with Ivra.";

class McpServer {
public:
    // A server whose tool calls use `client`.
    static std::shared_ptr<const McpServer> create(std::shared_ptr<ElvoraClient> client, std::vector<Tool> tools);
    // A server without client: every call that decodes fails with the
    // "not configured" error carrying `init_error`.
    static std::shared_ptr<const McpServer> without_client(std::string init_error, std::vector<Tool> tools);

    // The client for one call (a counted reference), or the -32603 "not configured" error.
    std::variant<std::shared_ptr<ElvoraClient>, ToolError> require_client() const;

    // Exact, case-sensitive lookup; null when no tool has that name.
    const Tool* find_tool(std::string_view name) const;

    // The "tools/list" result as compact JSON: every tool sorted by name in
    // byte order. Made once; the router never changes.
    const std::string& tool_listing() const { return listing_; }

    // The "initialize" result as compact JSON, the same for every session.
    static const std::string& initialize_result();

    const std::string* init_error() const { return client_ ? nullptr : &init_error_; }

    McpServer(std::shared_ptr<ElvoraClient> client, std::string init_error, std::vector<Tool> tools);

private:
    std::shared_ptr<ElvoraClient> client_;
    std::string init_error_;
    std::vector<Tool> tools_;
    std::unordered_map<std::string_view, std::size_t> by_name_;
    std::string listing_;
};

}  // namespace elvora::mcp
