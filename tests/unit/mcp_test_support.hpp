#pragma once
// Shared pieces of the MCP protocol tests: a small tool catalogue with the
// behaviours the protocol layer must handle, a client that sends nothing, and
// a collector for replies that may come from any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/client.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp::testing {

inline std::shared_ptr<const nlohmann::json> object_schema() {
    static const auto schema = std::make_shared<const nlohmann::json>(
        nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}});
    return schema;
}

inline Tool make_tool(std::string_view name, ToolPrepare prepare) {
    return Tool{name, "test tool", object_schema(), std::move(prepare)};
}

// echo: the arguments back as text ("null" without); sleep: waits "ms" then
// answers "slept"; throws: the job throws; refuses: the job fails with -32603;
// bad_args: decoding fails with -32602; decode_throws: decoding throws.
inline std::vector<Tool> test_catalogue() {
    std::vector<Tool> tools;
    tools.push_back(make_tool("echo", [](const nlohmann::json* args) -> std::variant<BlockingJob, ToolError> {
        std::string text = args ? args->dump() : "null";
        return BlockingJob([text](ElvoraClient&) -> ToolOutcome { return text; });
    }));
    tools.push_back(make_tool("sleep", [](const nlohmann::json* args) -> std::variant<BlockingJob, ToolError> {
        int ms = args && args->contains("ms") ? args->at("ms").get<int>() : 0;
        return BlockingJob([ms](ElvoraClient&) -> ToolOutcome {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return std::string("slept");
        });
    }));
    tools.push_back(make_tool("throws", [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return BlockingJob([](ElvoraClient&) -> ToolOutcome { throw std::runtime_error("job blew up"); });
    }));
    tools.push_back(make_tool("refuses", [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return BlockingJob([](ElvoraClient&) -> ToolOutcome { return ToolError{INTERNAL_ERROR, "no found with title 'x'"}; });
    }));
    tools.push_back(make_tool("bad_args", [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return ToolError{INVALID_PARAMS, "failed to deserialize parameters: missing field `title_or_id`"};
    }));
    tools.push_back(make_tool("decode_throws", [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        throw std::runtime_error("decoder blew up");
    }));
    return tools;
}

// big: answers a text of "bytes" bytes (about), lines of pretty JSON with the
// quotes and line ends a reply escapes, as large tool results are.
inline Tool big_result_tool() {
    return make_tool("big", [](const nlohmann::json* args) -> std::variant<BlockingJob, ToolError> {
        std::size_t bytes = args && args->contains("bytes") ? args->at("bytes").get<std::size_t>() : 0;
        return BlockingJob([bytes](ElvoraClient&) -> ToolOutcome {
            static const std::string line = "    \"title\": \"" + std::string(40, 'w') + "\",\n";
            std::string text;
            text.reserve(bytes + line.size());
            while (text.size() < bytes) text += line;
            return text;
        });
    });
}

inline std::vector<Tool> test_catalogue_with_big_result() {
    auto tools = test_catalogue();
    tools.push_back(big_result_tool());
    return tools;
}

// A client that is never asked to send anything.
inline std::shared_ptr<ElvoraClient> idle_client() {
    Config config;
    config.service_account_id = "test-account";
    config.service_account_key = SecretString(std::string(43, 'A'));
    config.instance_api_url = "https://127.0.0.1:9";
    auto client = ElvoraClient::create(std::move(config));
    if (!client) throw std::runtime_error(client.error().message());
    return std::shared_ptr<ElvoraClient>(std::move(client.value()));
}

// Replies as they come, from any thread.
class Replies {
public:
    void add(std::string message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        changed_.notify_all();
    }
    auto sink() {
        return [this](std::string message) { add(std::move(message)); };
    }
    // Waits (generously) until `count` replies have arrived; returns them all.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
        return messages_;
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

}  // namespace elvora::mcp::testing
