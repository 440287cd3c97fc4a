#pragma once
// The welcome banner of an empty chat, drawn centred in the message area.

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/rect.hpp"

namespace elvora::tui {

inline constexpr int kBannerRows = 21;

// Centres the banner's rows in `area` (at its top, cut, when it is shorter
// than the banner). Rows are never wrapped.
void draw_welcome_banner(term::Buffer& buffer, const term::Rect& area);

}  // namespace elvora::tui
