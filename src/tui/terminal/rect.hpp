#pragma once
// A rectangle of terminal cells: column x, row y, counted from the top left.

#include <algorithm>

namespace elvora::term {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int left() const { return x; }
    int top() const { return y; }
    int right() const { return x + width; }    // one past the last column
    int bottom() const { return y + height; }  // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int cx, int cy) const { return cx >= x && cx < right() && cy >= y && cy < bottom(); }

    Rect intersection(const Rect& o) const {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        if (r <= l || b <= t) return {l, t, 0, 0};
        return {l, t, r - l, b - t};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace elvora::term
