// JSON-RPC lines through one MCP session with the real tool catalogue and no
// client: every line gets exactly one answer, empty for a notification or a
// peer's response, otherwise one valid JSON-RPC 2.0 response to that line's
// id. The first byte, when odd, opens the session with the handshake first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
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

void send(Session& session, std::string_view line) {
    std::vector<std::string> replies;
    session.receive(line, [&](std::string message) { replies.push_back(std::move(message)); });
    // Without a client no call reaches the pool, so the answer is already here.
    FUZZ_CHECK(replies.size() == 1);

    const auto message = jsonrpc::decode(line);
    if (const auto* request = std::get_if<jsonrpc::Request>(&message)) {
        check_response(replies[0], request->id);
    } else if (const auto* invalid = std::get_if<jsonrpc::Invalid>(&message)) {
        check_response(replies[0], invalid->id);
        FUZZ_CHECK(json::parse(replies[0])["error"]["code"] == invalid->code);
    } else {
        FUZZ_CHECK(replies[0].empty());
    }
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
