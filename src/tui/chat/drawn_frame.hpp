#pragma once
// What drawing a frame of the chat tells the loop beyond the screen itself.

#include <optional>

#include "tui/chat/chat_message.hpp"

namespace elvora::tui {

struct DrawnFrame {
    // When the first time shown next to a message label changes its text
    // (wall clock); none when no shown time will.
    std::optional<WallTime> times_change_at;
};

}  // namespace elvora::tui
