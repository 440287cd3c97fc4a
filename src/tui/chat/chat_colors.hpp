#pragma once
// The chat screen's own colours (message bodies use the Markdown palette).

#include "tui/terminal/styled_text.hpp"

namespace elvora::tui::chat_colors {

inline constexpr Rgb kBannerYellow{255, 200, 50};
inline constexpr Rgb kAccentRed{232, 67, 67};
inline constexpr Rgb kFrameGrey{100, 100, 100};
inline constexpr Rgb kUserBlue{80, 120, 200};
inline constexpr Rgb kTimeGrey{80, 80, 80};
inline constexpr Rgb kToolViolet{160, 120, 200};
inline constexpr Rgb kStatusBrown{120, 45, 45};
inline constexpr Rgb kModeOrange{255, 140, 80};
inline constexpr Rgb kPopupGrey{50, 50, 50};

}  // namespace elvora::tui::chat_colors
