#pragma once
// JSON-RPC 2.0 messages as MCP uses them: one JSON object per message, decoded
// into what it asks for, and replies encoded as compact text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace elvora::mcp::jsonrpc {

inline constexpr std::int32_t PARSE_ERROR = -32700;
inline constexpr std::int32_t INVALID_REQUEST = -32600;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t INTERNAL_ERROR = -32603;

// Nesting deeper than this is refused before parsing: recursive readers and
// writers further on must not run out of stack on hostile input.
inline constexpr std::size_t MAX_DEPTH = 128;

// A whole number past the 64-bit bounds, which the parsed value alone cannot
// tell apart from a float: where it stands in its message (a JSON pointer
// from the message's root) and whether it was written as a float (with a
// fraction or an exponent).
struct WideNumber {
    std::string pointer;
    bool written_as_float = false;
};

// A request: answered exactly once. `id` is a string or a number; `id_token`
// is the compact JSON text its replies carry: a number exactly as the peer
// wrote it (1e3 stays 1e3, a 30-digit integer keeps its digits).
struct Request {
    nlohmann::json id;
    std::string id_token;
    std::string method;
    nlohmann::json params;  // null when absent, otherwise an object
    // The message's whole numbers past the 64-bit bounds, in the order
    // written (see tool.hpp); mostly empty.
    std::vector<WideNumber> wide_numbers;
};

// A notification: never answered.
struct Notification {
    std::string method;
    nlohmann::json params;
};

// A reply from the peer. This server sends no requests, so it is dropped.
struct PeerResponse {
    nlohmann::json id;
};

// Not a usable message: answered with this error (id null when unknown).
struct Invalid {
    nlohmann::json id;
    std::string id_token;  // as for Request; "null" when unknown
    std::int32_t code;
    std::string message;
};

using Message = std::variant<Request, Notification, PeerResponse, Invalid>;

// Decodes one message. Never throws.
Message decode(std::string_view text);

// Compact replies. `result` is already compact JSON text.
std::string encode_result(const nlohmann::json& id, std::string_view result);
std::string encode_error(const nlohmann::json& id, std::int32_t code, std::string_view message);
// The same with the id given as its compact JSON text (an `id_token`).
std::string encode_result_for(std::string_view id_token, std::string_view result);
std::string encode_error_for(std::string_view id_token, std::int32_t code, std::string_view message);
// A tool call's result whose one text item is `text`, built in one string of
// exactly its size: a large result costs its escaped size once, not again for
// each step of wrapping it.
std::string encode_text_result_for(std::string_view id_token, std::string_view text);

// Compact JSON of a value; invalid UTF-8 in texts becomes U+FFFD instead of failing.
std::string compact(const nlohmann::json& value);

}  // namespace elvora::mcp::jsonrpc
