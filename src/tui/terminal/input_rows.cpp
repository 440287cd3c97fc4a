#include "tui/terminal/input_rows.hpp"

#include <algorithm>
#include <string>

#include "core/utf8.hpp"
#include "tui/terminal/display_text.hpp"

namespace elvora::term {

namespace {

// Code points that cannot be encoded show as the replacement character.
void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    utf8::append(out, c);
}

}  // namespace

std::vector<InputCluster> input_clusters(std::u32string_view input) {
    // The grid cuts and measures UTF-8 text; cutting the same bytes the same
    // way is what keeps the rows and the cursor on the cells the grid draws.
    std::string text;
    std::vector<std::size_t> starts;  // byte offset of each character
    starts.reserve(input.size() + 1);
    for (char32_t c : input) {
        starts.push_back(text.size());
        append_utf8(text, c);
    }
    starts.push_back(text.size());

    std::vector<InputCluster> out;
    ClusterReader reader(text);
    Cluster piece;
    std::size_t begin = 0;  // first character of the next cluster
    while (reader.next(piece)) {
        const std::size_t end_byte = reader.offset();
        std::size_t end = begin;
        while (end < input.size() && starts[end] < end_byte) ++end;
        if (end == begin) continue;  // more spaces of a tab already counted
        int width = piece.width;
        if (input[begin] == U'\t') width = kTabWidth;
        out.push_back({begin, end, input[begin] == U'\n' ? 0 : width});
        begin = end;
    }
    return out;
}

InputRows lay_out_input(std::u32string_view input, std::size_t cursor, int wrap_width) {
    const std::size_t width = static_cast<std::size_t>(std::max(1, wrap_width));
    cursor = std::min(cursor, input.size());
    InputRows out;
    out.rows.push_back({0, 0});
    std::size_t column = 0;
    bool cursor_placed = false;
    for (const InputCluster& cluster : input_clusters(input)) {
        const bool holds_cursor = !cursor_placed && cursor < cluster.end;
        if (input[cluster.begin] == U'\n') {
            if (holds_cursor) {
                out.cursor_row = out.rows.size() - 1;
                out.cursor_column = column;
                cursor_placed = true;
            }
            out.rows.push_back({cluster.end, cluster.end});
            column = 0;
            continue;
        }
        const auto w = static_cast<std::size_t>(cluster.width);
        if (column > 0 && column + w > width) {  // a wide character never straddles the edge
            out.rows.push_back({cluster.begin, cluster.end});
            column = 0;
        } else {
            out.rows.back().end = cluster.end;
        }
        // The cursor stands on its cluster, on the row the cluster went to (a
        // cursor inside a cluster stands on the cluster: the grid has no cell
        // for a part of one).
        if (holds_cursor) {
            out.cursor_row = out.rows.size() - 1;
            out.cursor_column = column;
            cursor_placed = true;
        }
        column += w;
    }
    if (!cursor_placed) {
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
