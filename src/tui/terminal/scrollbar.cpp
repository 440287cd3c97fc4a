/*
 * Draws a vertical scrollbar in an area's right-most column. Optional markers take the top and
 * bottom rows, and a thumb on the rows between shows the viewport's size and the scroll position.
 */
#include "tui/terminal/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace elvora::term {

void Scrollbar::render(Buffer& buffer, const Rect& area, int content_length, int position) const {
    if (area.empty()) return;
    const int x = area.right() - 1;
    int y = area.y;
    int track_rows = area.height;
    if (!begin.empty() && track_rows > 0) {
        buffer.set_string(x, y, begin, style, 1);
        ++y;
        --track_rows;
    }
    if (!end.empty() && track_rows > 0) {
        buffer.set_string(x, area.bottom() - 1, end, style, 1);
        --track_rows;
    }
    if (track_rows <= 0) return;

    const double viewport = area.height;
    const double content = std::max(0, content_length);
    // Example: height 10 with no markers and content 30 give lround(100 / 40) = 3 thumb rows;
    // position 15 gives share 0.5, room 7 and a thumb from row lround(3.5) = 4.
    const int thumb_rows = std::clamp(
        static_cast<int>(std::lround(track_rows * viewport / (viewport + content))), 1, track_rows);
    const int room = track_rows - thumb_rows;
    const double share = content > 0 ? std::clamp(position, 0, content_length) / content : 0.0;
    const int thumb_start = static_cast<int>(std::lround(room * share));

    for (int i = 0; i < track_rows; ++i) {
        const bool in_thumb = i >= thumb_start && i < thumb_start + thumb_rows;
        buffer.set_string(x, y + i, in_thumb ? thumb : track, style, 1);
    }
}

}  // namespace elvora::term
