/*
 * Stacks areas from the top down: the fixed rows are summed, any rows left over go entirely to the
 * first Min constraint, and each area is clipped to the rows still left below it.
 */
#include "tui/terminal/layout.hpp"

#include <algorithm>

namespace elvora::term {

std::vector<Rect> split_vertical(const Rect& area, const std::vector<Constraint>& constraints) {
    int asked = 0;
    for (const auto& c : constraints) asked += std::max(0, c.rows);
    int spare = std::max(0, area.height - asked);

    std::vector<Rect> out;
    out.reserve(constraints.size());
    int y = area.y;
    for (const auto& c : constraints) {
        int rows = std::max(0, c.rows);
        if (c.kind == Constraint::Kind::Min) {
            rows += spare;
            spare = 0;
        }
        // With height 5 and constraints length(3), min(2), length(4), the areas get 3, 2 and 0
        // rows.
        rows = std::clamp(area.bottom() - y, 0, rows);
        out.push_back({area.x, y, area.width, rows});
        y += rows;
    }
    return out;
}

}  // namespace elvora::term
