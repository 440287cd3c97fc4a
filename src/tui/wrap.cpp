/*
 * Greedy word wrap of a styled Line into rows no wider than `width` columns. lay_out walks the
 * line cluster by cluster, holding spaces and the current word back until the word ends, then
 * decides where they go and reports each kept cluster and each row break to a sink. RowBuilder
 * turns those reports into rows of styled spans, and RowCounter only counts the breaks, so
 * building rows and counting them go through the same layout.
 */
#include "tui/wrap.hpp"

#include <string_view>

#include "tui/display_text.hpp"

namespace elvora::term {

namespace {

struct Piece {
    std::size_t span;
    std::string_view symbol;
    int width;
};

bool is_space(std::string_view symbol) { return symbol == " "; }

// Lays the line's clusters out in rows; `sink` gets on_piece for each cluster
// kept and on_new_row before every row after the first.
template <class Sink>
void lay_out(const Line& line, int width, Sink& sink) {
    int column = 0;
    bool line_start = true;        // nothing but leading spaces so far
    std::vector<Piece> spaces;     // spaces waiting before the next word
    int spaces_width = 0;
    std::vector<Piece> word;
    int word_width = 0;

    auto put = [&](const Piece& p) {
        sink.on_piece(p);
        column += p.width;
    };
    auto new_row = [&] {
        sink.on_new_row();
        column = 0;
    };
    auto flush_word = [&] {
        if (word.empty()) return;
        // Example at width 5 for "ab cdef": "ab" fits at column 0; then 2 + 1 + 4 = 7 > 5, so
        // "cdef" moves to a new row and the space between is dropped.
        if (column + spaces_width + word_width <= width) {
            for (const auto& p : spaces) put(p);
            for (const auto& p : word) put(p);
        } else {
            if (!line_start) {
                if (column > 0) new_row();  // the spaces at the break go
            } else {
                // Leading spaces stay as far as they fit.
                for (const auto& p : spaces) {
                    if (column + p.width > width) break;
                    put(p);
                }
            }
            for (const auto& p : word) {
                // A word longer than the row breaks between clusters; a cluster wider than `width`
                // is still put at column 0 and overflows.
                if (column + p.width > width && column > 0) new_row();
                put(p);
            }
        }
        // Only the first word of the line keeps its leading spaces; later overflowing words break
        // the row instead.
        line_start = false;
        spaces.clear();
        spaces_width = 0;
        word.clear();
        word_width = 0;
    };

    for (std::size_t s = 0; s < line.spans.size(); ++s) {
        ClusterReader reader(line.spans[s].text);
        Cluster c;
        while (reader.next(c)) {
            const Piece p{s, c.symbol, c.width};
            if (is_space(c.symbol)) {
                // A space ends the pending word, so queued spaces always belong before the next
                // word.
                flush_word();
                spaces.push_back(p);
                spaces_width += p.width;
            } else {
                word.push_back(p);
                word_width += p.width;
            }
        }
    }
    flush_word();
    // Trailing spaces stay while they fit on the row.
    for (const auto& p : spaces) {
        if (column + p.width > width) break;
        put(p);
    }
}

struct RowBuilder {
    const Line& source;
    std::vector<Line>& rows;
    // The sentinel matches no span index, so the first piece of each row opens a new span.
    std::size_t last_span = static_cast<std::size_t>(-1);

    void on_piece(const Piece& p) {
        Line& row = rows.back();
        // Clusters from the same source span are merged into one span carrying that span's style.
        if (p.span != last_span || row.spans.empty()) {
            row.spans.push_back({std::string(), source.spans[p.span].style});
            last_span = p.span;
        }
        row.spans.back().text.append(p.symbol);
    }
    void on_new_row() {
        rows.emplace_back();
        last_span = static_cast<std::size_t>(-1);
    }
};

struct RowCounter {
    // Starts at 1 for the row that wrap_line pushes before laying out.
    std::size_t rows = 1;
    void on_piece(const Piece&) {}
    void on_new_row() { ++rows; }
};

}  // namespace

std::vector<Line> wrap_line(const Line& line, int width) {
    std::vector<Line> rows;
    if (width <= 0) return rows;
    // on_piece writes into rows.back(), so a row must exist first; an empty line gives one empty
    // row.
    rows.emplace_back();
    RowBuilder builder{line, rows};
    lay_out(line, width, builder);
    return rows;
}

std::vector<Line> wrap_lines(const std::vector<Line>& lines, int width) {
    std::vector<Line> rows;
    if (width <= 0) return rows;
    for (const Line& line : lines) {
        rows.emplace_back();
        RowBuilder builder{line, rows};
        lay_out(line, width, builder);
    }
    return rows;
}

std::size_t wrapped_row_count(const Line& line, int width) {
    if (width <= 0) return 0;
    RowCounter counter;
    lay_out(line, width, counter);
    return counter.rows;
}

std::size_t wrapped_row_count(const std::vector<Line>& lines, int width) {
    std::size_t total = 0;
    for (const Line& line : lines) total += wrapped_row_count(line, width);
    return total;
}

}  // namespace elvora::term
