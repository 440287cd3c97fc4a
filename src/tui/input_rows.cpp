/*
 * Splits input into display rows at newlines and every wrap_width columns, each row a [begin, end)
 * range of code points, and finds the cursor's row and column.
 */
#include "tui/input_rows.hpp"

#include <algorithm>

namespace elvora::term {

InputRows lay_out_input(std::u32string_view input, std::size_t cursor, int wrap_width) {
    // A width below 1 counts as 1, and the cursor is clamped to the end of the input.
    const std::size_t width = static_cast<std::size_t>(std::max(1, wrap_width));
    cursor = std::min(cursor, input.size());
    InputRows out;
    out.rows.push_back({0, 0});
    std::size_t column = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The cursor is placed before its character is laid out, so a cursor on a character that
        // wraps shows at the full row's end column.
        if (i == cursor) {
            out.cursor_row = out.rows.size() - 1;
            out.cursor_column = column;
        }
        if (input[i] == U'\n') {
            // The newline belongs to no row; the next row starts after it.
            out.rows.push_back({i + 1, i + 1});
            column = 0;
        } else if (column >= width) {
            // For example, width 3 and "abcd" give rows [0,3) and [3,4), with the column
            // restarting at 1.
            out.rows.push_back({i, i + 1});
            column = 1;
        } else {
            out.rows.back().end = i + 1;
            ++column;
        }
    }
    if (cursor == input.size()) {
        // A cursor at the end of a full row moves to a fresh empty row at column 0.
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
