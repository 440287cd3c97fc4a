#pragma once
// How the input box cuts the typed characters into rows: the characters are
// taken in grapheme clusters, as the cell grid draws them (an emoji sequence
// joined by zero-width joiners, a flag, a letter with its marks), each
// counting the columns the grid gives it; a line feed starts a new row, and a
// cluster that does not fit in what is left of a row starts the next one.
// Also where the cursor stands, in columns.

#include <cstddef>
#include <string_view>
#include <vector>

namespace elvora::term {

struct InputCluster {
    std::size_t begin = 0;  // index of its first character
    std::size_t end = 0;    // one past its last
    int width = 0;          // columns; 0 for a line feed
};

// The input's clusters, in order, covering every character.
std::vector<InputCluster> input_clusters(std::u32string_view input);

struct InputRows {
    struct Row {
        std::size_t begin = 0;  // index of the row's first character
        std::size_t end = 0;    // one past its last; a line feed is on no row
    };
    std::vector<Row> rows;  // at least one
    std::size_t cursor_row = 0;
    std::size_t cursor_column = 0;
};

// `wrap_width` is the number of columns a row holds (at least 1). With the
// cursor at the end of a full row, a further empty row holds the cursor. A
// cursor inside a cluster stands where the cluster starts.
InputRows lay_out_input(std::u32string_view input, std::size_t cursor, int wrap_width);

}  // namespace elvora::term
