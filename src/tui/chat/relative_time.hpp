#pragma once
// A message's age as the chat shows it next to its label.

#include <optional>
#include <string>

#include "tui/chat/chat_message.hpp"

namespace elvora::tui {

// "just now" below a minute, then "{}m ago", then "{}h ago" (no day unit); a
// timestamp in the future counts as now.
std::string relative_time(WallTime timestamp, WallTime now);

// The first time after `now` at which relative_time of `timestamp` gives
// another text; none when that lies beyond what the clock can hold.
std::optional<WallTime> relative_time_changes_at(WallTime timestamp, WallTime now);

// The current wall-clock time.
WallTime wall_clock_now();

}  // namespace elvora::tui
