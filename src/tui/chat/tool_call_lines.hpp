#pragma once
// The lines of a tool-call entry of the chat: the tool's name, then either
// its output cut to one line, or its arguments and output in full, in boxes,
// pretty-printed when they are JSON.

#include <string>
#include <string_view>
#include <vector>

#include "tui/chat/chat_message.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

std::vector<StyledLine> tool_call_lines(const ToolCallInfo& tool, bool show_details);

// The text as two-space-indented JSON with object members sorted by key when
// the whole text is JSON (trailing white space allowed), else unchanged.
std::string pretty_json_or_text(std::string_view text);

}  // namespace elvora::tui
