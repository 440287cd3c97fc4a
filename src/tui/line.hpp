#pragma once
// A line of styled text: spans, each one text in one style.

#include <string>
#include <vector>

#include "tui/style.hpp"

namespace elvora::term {

struct Span {
    std::string text;
    Style style;
};

struct Line {
    std::vector<Span> spans;

    Line() = default;
    Line(std::vector<Span> s) : spans(std::move(s)) {}
    Line(std::string text, Style style = {}) { spans.push_back({std::move(text), style}); }
};

}  // namespace elvora::term
