#pragma once
// Splits an area into stacked rows of areas.

#include <vector>

#include "tui/terminal/rect.hpp"

namespace elvora::term {

// What one area of a split asks for: exactly `rows` rows, or at least `rows`
// and every row the others leave over.
struct Constraint {
    enum class Kind { Length, Min };
    Kind kind;
    int rows;

    static Constraint length(int n) { return {Kind::Length, n}; }
    static Constraint min(int n) { return {Kind::Min, n}; }
};

// Areas from the top down, each as wide as `area`. The left-over rows go to
// the Min areas (to the first of them). When the area is too short for what
// is asked, the areas are placed from the top as asked and the lower ones are
// cut or left empty, so the top area keeps its minimum.
std::vector<Rect> split_vertical(const Rect& area, const std::vector<Constraint>& constraints);

}  // namespace elvora::term
