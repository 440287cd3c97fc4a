// JSON-RPC lines through one MCP session with the real tool catalogue and no
// client: every line gets exactly one answer, empty for a notification or a
// peer's response, otherwise one valid JSON-RPC 2.0 response to that line's
// id, with the error the line itself calls for (read here from the parsed
// line, not by the session's own decoder). The first byte, when odd, opens
// the session with the handshake first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "mcp/blocking_pool.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server.hpp"
#include "mcp/session.hpp"
#include "mcp/tool.hpp"

using namespace elvora::mcp;
using nlohmann::json;

namespace {

const std::shared_ptr<const McpServer>& server() {
    static const auto instance = McpServer::without_client("no credentials in this run", tool_catalogue());
    return instance;
}

// A response object as JSON-RPC 2.0 defines it.
void check_response(const std::string& text, const json& id) {
    const json reply = json::parse(text, nullptr, false);
    FUZZ_CHECK(!reply.is_discarded());
    FUZZ_CHECK(reply.is_object());
    FUZZ_CHECK(reply.value("jsonrpc", json()) == "2.0");
    FUZZ_CHECK(reply.contains("id") && reply["id"] == id);
    FUZZ_CHECK(reply.contains("result") != reply.contains("error"));
    std::size_t expected_size = 3;
    if (reply.contains("error")) {
        const json& error = reply["error"];
        FUZZ_CHECK(error.is_object());
        FUZZ_CHECK(error.contains("code") && error["code"].is_number_integer());
        FUZZ_CHECK(error.contains("message") && error["message"].is_string());
    }
    FUZZ_CHECK(reply.size() == expected_size);
    // Compact, as every transport sends it on one line.
    FUZZ_CHECK(text.find('\n') == std::string::npos);
}

// What JSON-RPC 2.0 asks of a server that sends no requests of its own,
// read from the line here rather than by the session's decoder: no answer,
// or an answer to an id (null when it cannot be read), with the error code
// when the line is not a usable request.
struct Expected {
    bool answered = false;
    json id;                            // the id the answer carries
    std::optional<std::int32_t> error;  // the code it must carry, when known
};

// The deepest nesting of arrays and objects in a parsed value (a scalar: 0).
std::size_t depth_of(const json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *value) stack.emplace_back(&item, depth + 1);
    }
    return deepest;
}

Expected classify(std::string_view line) {
    // The reference reader takes a NUL byte for the end of its input; a strict
    // reader sees a character that no JSON text may hold.
    if (line.find('\0') != std::string_view::npos) return {true, nullptr, jsonrpc::PARSE_ERROR};
    const json value = json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || depth_of(value) > jsonrpc::MAX_DEPTH) return {true, nullptr, jsonrpc::PARSE_ERROR};
    if (!value.is_object()) return {true, nullptr, jsonrpc::INVALID_REQUEST};
    const auto member = [&](const char* name) -> const json* {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const json* id = member("id");
    const json* method = member("method");
    const bool result_or_error = member("result") || member("error");
    if (id && !id->is_string() && !id->is_number()) {
        // A peer's error about something it could not read: a response all the same.
        if (id->is_null() && !method && result_or_error) return {};
        return {true, nullptr, jsonrpc::INVALID_REQUEST};
    }
    const json answer_id = id ? *id : json(nullptr);
    const json* version = member("jsonrpc");
    if (!version || *version != "2.0") return {true, answer_id, jsonrpc::INVALID_REQUEST};
    if (!method) {
        if (id && result_or_error) return {};  // a response to us: never answered
        return {true, answer_id, jsonrpc::INVALID_REQUEST};
    }
    if (!method->is_string()) return {true, answer_id, jsonrpc::INVALID_REQUEST};
    if (!id) return {};  // a notification
    const json* params = member("params");
    if (params && !params->is_null() && !params->is_object()) return {true, answer_id, jsonrpc::INVALID_PARAMS};
    return {true, answer_id, std::nullopt};
}

void send(Session& session, std::string_view line) {
    std::vector<std::string> replies;
    session.receive(line, [&](std::string message) { replies.push_back(std::move(message)); });
    // Without a client no call reaches the pool, so the answer is already here.
    FUZZ_CHECK(replies.size() == 1);

    const Expected expected = classify(line);
    if (!expected.answered) {
        FUZZ_CHECK(replies[0].empty());
        return;
    }
    check_response(replies[0], expected.id);
    if (expected.error) FUZZ_CHECK(json::parse(replies[0])["error"]["code"] == *expected.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = elvora::fuzz::pick(data, size);
    BlockingPool pool(1);
    auto session = Session::create(server(), pool);
    if (choice % 2 == 1) {
        send(*session, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        send(*session, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        FUZZ_CHECK(session->stage() == Session::Stage::Ready);
    }
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        send(*session, text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
