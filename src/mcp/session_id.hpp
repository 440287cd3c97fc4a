#pragma once
// Identifiers of HTTP sessions: 128 bits from the system's cryptographic
// random source, as 32 lower-case hex digits. Never logged.

#include <optional>
#include <string>

namespace elvora::mcp {

// Absent only when the random source fails.
std::optional<std::string> new_session_id();

}  // namespace elvora::mcp
