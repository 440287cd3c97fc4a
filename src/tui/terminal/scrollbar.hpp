#pragma once
// A vertical scrollbar drawn over the right-most column of an area.

#include <string>

#include "tui/terminal/buffer.hpp"

namespace elvora::term {

struct Scrollbar {
    std::string track = "║";
    std::string thumb = "█";
    std::string begin = "▲";  // at the upper end; empty for none
    std::string end = "▼";    // at the lower end; empty for none
    SpanStyle style;

    // `content_length` is the number of scroll positions past the first, so
    // `position` runs from 0 (top) to content_length (bottom); the viewport is
    // the area's height. The thumb's length is the viewport's share of
    // viewport plus content, at least one cell; its place is the position's
    // share of the room the track leaves around it.
    void render(Buffer& buffer, const Rect& area, int content_length, int position) const;
};

}  // namespace elvora::term
