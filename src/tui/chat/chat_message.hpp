#pragma once
// One entry of the chat, and the tool call an entry may describe.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "tui/render/chat_role.hpp"

namespace elvora::tui {

// Wall-clock time as seconds and nanoseconds since the Unix epoch.
struct WallTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// A tool call the assistant made during a reply, texts as received.
struct ToolCallInfo {
    std::string name;
    std::string arguments;  // JSON text
    std::string output;
    friend bool operator==(const ToolCallInfo&, const ToolCallInfo&) = default;
};

struct ChatMessage {
    std::string text;  // Markdown for User and Ivra entries
    std::optional<ToolCallInfo> tool;  // only on tool-call entries
    WallTime timestamp;  // when made, or the server's creation time for loaded entries
    ChatRole role = ChatRole::Info;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace elvora::tui
