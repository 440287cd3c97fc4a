#pragma once
// Message bodies as styled lines: Markdown parsed and laid out for the chat
// view, or, in raw mode, the text line by line. Every line opens with a
// two-space indent; the view wraps the lines, nothing is wrapped here.

#include <string_view>
#include <system_error>
#include <vector>

#include "tui/render/chat_role.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

namespace markdown_colors {
inline constexpr Rgb kFrameGrey{100, 100, 100};
inline constexpr Rgb kHeadingBlue{130, 170, 255};
inline constexpr Rgb kLinkBlue{100, 160, 240};
inline constexpr Rgb kCodeOrange{255, 140, 80};
inline constexpr Rgb kInfoViolet{160, 120, 200};
inline constexpr Rgb kGreen{80, 200, 120};
inline constexpr Rgb kRed{232, 80, 80};
inline constexpr Rgb kAlertViolet{180, 130, 240};
inline constexpr Rgb kAlertYellow{255, 200, 50};
}  // namespace markdown_colors

// Makes render_markdown ready before the chat screen opens. A program that
// carries the renderer has nothing to do; one that loads it on demand (see
// markdown_boundary.hpp) loads it here, once, and returns an error whose
// message says why when it cannot.
std::error_code load_markdown_renderer();

// Never fails once load_markdown_renderer succeeded. Info messages are drawn
// in italic info violet, others in the terminal's default look. Control
// characters of the text never reach a span (see terminal_safe_text).
std::vector<StyledLine> render_markdown(std::string_view text, ChatRole role, bool raw_markdown);

}  // namespace elvora::tui
