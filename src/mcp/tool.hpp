#pragma once
// One tool of the MCP catalogue, as the protocol layer sees it: a name, a
// description, an input schema, and a call that decodes the arguments on the
// protocol thread and hands back a blocking job for the worker pool.
//
// The protocol layer (session, dispatcher, transports) only ever uses this
// header; the parameter records and the tool handlers live behind it.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/json_rpc.hpp"

namespace elvora {
class ElvoraClient;
}

namespace elvora::mcp {

// A JSON-RPC error answered for a call: -32602 for arguments that do not
// decode, -32603 for every failure after that.
struct ToolError {
    std::int32_t code;
    std::string message;
};

inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t INTERNAL_ERROR = -32603;

// What a call ends with: the text of the result's one text item, or an error.
using ToolOutcome = std::variant<std::string, ToolError>;

// The blocking part of a call. It runs on the worker pool with the session's
// client (the caller holds a counted reference for as long as the job runs)
// and may throw; the caller turns an exception into -32603 with its message.
using BlockingJob = std::function<ToolOutcome(ElvoraClient& client)>;

// Decodes a call's "arguments" (nullptr when the call carried none) into the
// tool's parameter record. Runs on the protocol thread, sends nothing; a
// decoding failure is the -32602 error, otherwise the job to run.
using ToolPrepare = std::function<std::variant<BlockingJob, ToolError>(const nlohmann::json* arguments)>;

// Past the 64-bit bounds a parsed number no longer says how it was written:
// 18446744073709551616 and 1.8446744073709552e19 are the same double. An
// integer out of range and a floating point are different faults all the
// same, so while a tool decodes a call's arguments this names the call's
// parameters and the wide numbers of its message (see jsonrpc::WideNumber).
// Empty when nobody knows: such values then count as integers.
struct WideNumbersOfCall {
    const nlohmann::json* params = nullptr;
    const std::vector<jsonrpc::WideNumber>* numbers = nullptr;
};
inline thread_local WideNumbersOfCall wide_numbers_of_call{};

// Whether the message wrote `value`, a wide number inside the call's
// parameters, as a float. The last number written at its place is the one
// the parameters hold.
inline bool written_as_float(const nlohmann::json& value) {
    const auto& call = wide_numbers_of_call;
    if (!call.params || !call.numbers) return false;
    constexpr std::string_view root = "/params";
    bool as_float = false;
    for (const auto& number : *call.numbers) {
        if (number.pointer.compare(0, root.size(), root) != 0 ||
            (number.pointer.size() > root.size() && number.pointer[root.size()] != '/'))
            continue;
        const nlohmann::json::json_pointer place(number.pointer.substr(root.size()));
        if (call.params->contains(place) && &call.params->at(place) == &value) as_float = number.written_as_float;
    }
    return as_float;
}

// A whole number at or past the 64-bit bounds (2^64 and up, or below -2^63).
inline bool beyond_64_bits(double value) {
    constexpr double two_to_64 = 18446744073709551616.0;
    constexpr double minus_two_to_63 = -9223372036854775808.0;
    return std::isfinite(value) && std::trunc(value) == value && (value >= two_to_64 || value <= minus_two_to_63);
}

struct Tool {
    std::string_view name;         // constant text, never copied
    std::string_view description;  // constant text, never copied
    // Keys sorted at every depth (nlohmann::json's map), shared by every
    // listing of every session made on the thread that built it.
    std::shared_ptr<const nlohmann::json> input_schema;
    ToolPrepare prepare;
};

// The 27 tools in registration order. Building it cannot fail on any input.
std::vector<Tool> tool_catalogue();

}  // namespace elvora::mcp
