#include "tui/terminal/input_rows.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "tui/terminal/display_text.hpp"

namespace elvora::term {

namespace {

// Cells the character takes where the input box draws it: control
// characters show as one symbol, a tab as spaces, wide characters as two.
std::size_t columns_of(char32_t c) {
    if (c == U'\t') return kTabWidth;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return 1;
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    return w < 0 ? 1 : static_cast<std::size_t>(w);
}

}  // namespace

InputRows lay_out_input(std::u32string_view input, std::size_t cursor, int wrap_width) {
    const std::size_t width = static_cast<std::size_t>(std::max(1, wrap_width));
    cursor = std::min(cursor, input.size());
    InputRows out;
    out.rows.push_back({0, 0});
    std::size_t column = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (i == cursor) {
            out.cursor_row = out.rows.size() - 1;
            out.cursor_column = column;
        }
        if (input[i] == U'\n') {
            out.rows.push_back({i + 1, i + 1});
            column = 0;
            continue;
        }
        const std::size_t w = columns_of(input[i]);
        if (column > 0 && column + w > width) {  // a wide character never straddles the edge
            out.rows.push_back({i, i + 1});
            column = w;
        } else {
            out.rows.back().end = i + 1;
            column += w;
        }
    }
    if (cursor == input.size()) {
        if (column >= width) {
            out.rows.push_back({input.size(), input.size()});
            column = 0;
        }
        out.cursor_row = out.rows.size() - 1;
        out.cursor_column = column;
    }
    return out;
}

}  // namespace elvora::term
