#pragma once
// The input box's rows kept from one frame to the next. Laying out a pasted
// megabyte takes far longer than a frame, and a key changes only the rows
// from the edit on, so the row starts before the edit are kept, and rows are
// laid out only as far as the box shows: the rows up to the cursor's and the
// box's first rows. Everything is laid out by lay_out_input on a piece of the
// input that begins at a row start, where the layout starts afresh at column 0.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/terminal/input_rows.hpp"

namespace elvora::term {

class InputLayout {
public:
    // The rows a box of at most `max_rows` rows needs for this input, cursor
    // and width (`wrap_width` columns a row, at least 1).
    void update(std::u32string_view input, std::size_t cursor, int wrap_width, std::size_t max_rows);

    // All of the following are as lay_out_input gives them for the whole input.
    // The number of rows, at most `max_rows`.
    std::size_t row_count() const { return row_count_; }
    std::size_t cursor_row() const { return window_first_ + window_.cursor_row; }
    std::size_t cursor_column() const { return window_.cursor_column; }
    // Row `i`, for any i up to max_rows - 1 and cursor_row() - max_rows + 1
    // to cursor_row() (the rows a box of that height can show).
    InputRows::Row row(std::size_t i) const { return window_.rows[i - window_first_]; }

    // Characters handed to lay_out_input since this was made: what the edits cost.
    std::size_t chars_laid_out() const { return chars_laid_out_; }

private:
    void forget_from(std::size_t changed_at);
    void extend(std::u32string_view input, int wrap_width);
    InputRows lay_out(std::u32string_view input, std::size_t begin, std::size_t end, std::size_t cursor, int wrap_width);

    std::u32string text_;              // the input last laid out
    int width_ = 0;
    std::vector<std::size_t> starts_{0};  // row starts known, from the first row on
    bool complete_ = false;            // starts_ holds every row's start
    std::size_t window_first_ = 0;     // the row window_.rows[0] is
    InputRows window_;                 // the rows around the cursor, at absolute indexes
    std::size_t row_count_ = 1;
    std::size_t chars_laid_out_ = 0;
};

}  // namespace elvora::term
