#include "tui/terminal/input_layout.hpp"

#include <algorithm>
#include <cstring>

namespace elvora::term {

namespace {

// Characters handed to lay_out_input at a time when looking for further row
// starts; a piece whose rows are too few to trust is taken twice as long.
constexpr std::size_t kPieceChars = 4096;

std::size_t common_prefix(std::u32string_view a, std::u32string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 1024;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(char32_t)) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

InputRows InputLayout::lay_out(std::u32string_view input, std::size_t begin, std::size_t end, std::size_t cursor,
                               int wrap_width) {
    chars_laid_out_ += end - begin;
    InputRows rows = lay_out_input(input.substr(begin, end - begin), cursor - begin, wrap_width);
    for (InputRows::Row& r : rows.rows) {
        r.begin += begin;
        r.end += begin;
    }
    return rows;
}

// A row start is kept only while the text that decides it is unchanged: the
// rows before it and the first character cluster of its own row. A change at
// `changed_at` may join the cluster before it, which may be a whole row.
void InputLayout::forget_from(std::size_t changed_at) {
    const auto holding = std::upper_bound(starts_.begin(), starts_.end(), changed_at) - starts_.begin() - 1;
    starts_.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, holding - 1)));
    complete_ = false;
}

// Finds further row starts after the last one known. The rows of a piece cut
// short of the input's end are sure but for its last one, and with it where
// the last one starts, which the cut may move.
void InputLayout::extend(std::u32string_view input, int wrap_width) {
    const std::size_t from = starts_.back();
    for (std::size_t length = std::max<std::size_t>(kPieceChars, 64 * static_cast<std::size_t>(wrap_width));;
         length *= 2) {
        const std::size_t end = input.size() - from <= length ? input.size() : from + length;
        const InputRows piece = lay_out(input, from, end, from, wrap_width);
        if (end == input.size()) {
            for (std::size_t i = 1; i < piece.rows.size(); ++i) starts_.push_back(piece.rows[i].begin);
            complete_ = true;
            return;
        }
        if (piece.rows.size() >= 3) {
            for (std::size_t i = 1; i + 1 < piece.rows.size(); ++i) starts_.push_back(piece.rows[i].begin);
            return;
        }
    }
}

void InputLayout::update(std::u32string_view input, std::size_t cursor, int wrap_width, std::size_t max_rows) {
    wrap_width = std::max(1, wrap_width);
    max_rows = std::max<std::size_t>(1, max_rows);
    cursor = std::min(cursor, input.size());
    if (wrap_width != width_) {
        width_ = wrap_width;
        starts_.assign(1, 0);
        complete_ = false;
    }
    const std::size_t same = common_prefix(text_, input);
    if (same < text_.size() || same < input.size()) {
        forget_from(same);
        text_.resize(same);
        text_.append(input.substr(same));
    }

    // The cursor's row and the box's height on either side of it.
    const auto cursor_start = [&] {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), cursor) - starts_.begin() - 1);
    };
    while (!complete_ && starts_.size() <= cursor_start() + max_rows + 1) extend(input, wrap_width);

    const std::size_t k = cursor_start();
    const std::size_t first = k > max_rows + 1 ? k - max_rows - 1 : 0;
    const std::size_t last = k + max_rows + 1;  // the row the window stops before
    const bool cut = last < starts_.size();
    window_ = lay_out(input, starts_[first], cut ? starts_[last] : input.size(), cursor, wrap_width);
    // A piece cut after a line feed ends in an empty row that is the next one's start.
    if (cut && window_.rows.size() > last - first) window_.rows.resize(last - first);
    window_first_ = first;
    row_count_ = std::min(max_rows, first + window_.rows.size());
}

}  // namespace elvora::term
