#pragma once
// Text made safe to put on a terminal.
//
// Every text that comes from outside (message bodies, code, link targets) goes
// through terminal_safe_text before it becomes a span, so no control sequence
// of a server's choosing can reach the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace elvora::tui {

inline constexpr std::size_t kTabStop = 4;

// Tabs become spaces up to the next multiple of kTabStop columns, counted from
// the start of `text` (plus `start_column`); other C0 controls and DEL become
// their visible Control Pictures symbol (ESC shows as U+241B), C1 controls and
// bytes that are not UTF-8 become U+FFFD. Line feeds are controls here too:
// split lines before calling.
std::string terminal_safe_text(std::string_view text, std::size_t start_column = 0);

}  // namespace elvora::tui
