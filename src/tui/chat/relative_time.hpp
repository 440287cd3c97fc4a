#pragma once
// A message's age as the chat shows it next to its label.

#include <string>

#include "tui/chat/chat_message.hpp"

namespace elvora::tui {

// "just now" below a minute, then "{}m ago", then "{}h ago" (no day unit); a
// timestamp in the future counts as now.
std::string relative_time(WallTime timestamp, WallTime now);

// The current wall-clock time.
WallTime wall_clock_now();

}  // namespace elvora::tui
