/*
 * Word-wraps styled lines. Each span's text is cut into clusters, which are grouped into words (a
 * run of spaces, then a run of non-spaces), and each word is placed on the current row or a new
 * one. The same layout feeds a builder that makes the rows or a counter that only counts them, so
 * the counts match the built rows. draw_wrapped uses the counts to skip whole lines above the
 * first visible row.
 */
#include "tui/terminal/wrap.hpp"

#include <string_view>

#include "tui/terminal/display_text.hpp"

namespace elvora::term {

namespace {

// symbol views the span's text, so a Piece is valid only while the line is.
struct Piece {
    std::size_t span;
    std::string_view symbol;
    int width;
    bool space;
    bool splittable;  // an ASCII run: any prefix of n bytes is n cells
};

// Lays the line's clusters out in rows; `sink` gets on_piece for each piece
// kept and on_new_row before every row after the first.
template <class Sink>
void lay_out(const StyledLine& line, int width, Sink& sink) {
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    for (std::size_t s = 0; s < line.spans.size(); ++s) {
        ClusterReader reader(line.spans[s].text, true);
        Cluster c;
        while (reader.next(c)) pieces.push_back({s, c.symbol, c.width, c.symbol == " ", c.ascii_run});
    }

    int column = 0;
    auto put = [&](const Piece& p) {
        sink.on_piece(p);
        column += p.width;
    };
    auto new_row = [&] {
        sink.on_new_row();
        column = 0;
    };
    // Puts a word's piece, cutting it over rows where it does not fit.
    auto put_cut = [&](Piece p) {
        // Example: width 10, column 7 and an ASCII run of 8: 3 bytes go on this row, and the other
        // 5 start the next.
        while (p.splittable && column + p.width > width) {
            if (column >= width) {
                new_row();
                continue;
            }
            const int take = width - column;
            put({p.span, p.symbol.substr(0, static_cast<std::size_t>(take)), take, false, true});
            p.symbol.remove_prefix(static_cast<std::size_t>(take));
            p.width -= take;
            new_row();
        }
        if (p.width == 0) {
            if (!p.symbol.empty()) put(p);
            return;
        }
        // A cluster that cannot be cut moves whole to a new row; on an empty row it is put even
        // when it is wider than the row.
        if (column + p.width > width && column > 0) new_row();
        put(p);
    };

    const std::size_t n = pieces.size();
    std::size_t i = 0;
    bool line_start = true;  // nothing but leading spaces so far
    while (i < n) {
        std::size_t word_begin = i;
        int spaces_width = 0;
        while (word_begin < n && pieces[word_begin].space) spaces_width += pieces[word_begin++].width;
        std::size_t word_end = word_begin;
        int word_width = 0;
        while (word_end < n && !pieces[word_end].space) word_width += pieces[word_end++].width;

        // No word follows, so these are the line's trailing spaces.
        if (word_begin == word_end) {
            // Trailing spaces stay while they fit on the row.
            for (std::size_t k = i; k < word_begin && column + pieces[k].width <= width; ++k) put(pieces[k]);
            break;
        }
        // Example: width 10, "hello world": after hello the column is 5, and 5 + 1 + 5 = 11 > 10
        // moves world to a new row.
        if (column + spaces_width + word_width <= width) {
            for (std::size_t k = i; k < word_end; ++k) put(pieces[k]);
        } else {
            if (!line_start) {
                if (column > 0) new_row();  // the spaces at the break go
            } else {
                // Leading spaces stay as far as they fit.
                for (std::size_t k = i; k < word_begin && column + pieces[k].width <= width; ++k) put(pieces[k]);
            }
            // A word too long for its row is cut piece by piece as it comes, so only ASCII runs
            // split inside; other clusters go whole.
            for (std::size_t k = word_begin; k < word_end; ++k) put_cut(pieces[k]);
        }
        line_start = false;
        i = word_end;
    }
}

struct RowBuilder {
    const StyledLine& source;
    std::vector<StyledLine>& rows;
    std::size_t last_span = static_cast<std::size_t>(-1);

    void on_piece(const Piece& p) {
        StyledLine& row = rows.back();
        // Each row starts its own span, and a change of source span starts another, each with the
        // source span's style.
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
    // Starts at one because every line, even an empty one, takes a row, as wrap_line's first
    // emplace_back gives.
    std::size_t rows = 1;
    void on_piece(const Piece&) {}
    void on_new_row() { ++rows; }
};

}  // namespace

std::vector<StyledLine> wrap_line(const StyledLine& line, int width) {
    std::vector<StyledLine> rows;
    // A width of zero or less gives no rows, matching wrapped_row_count's zero.
    if (width <= 0) return rows;
    rows.emplace_back();
    RowBuilder builder{line, rows};
    lay_out(line, width, builder);
    return rows;
}

std::vector<StyledLine> wrap_lines(const std::vector<StyledLine>& lines, int width) {
    std::vector<StyledLine> rows;
    if (width <= 0) return rows;
    for (const StyledLine& line : lines) {
        rows.emplace_back();
        RowBuilder builder{line, rows};
        lay_out(line, width, builder);
    }
    return rows;
}

std::size_t wrapped_row_count(const StyledLine& line, int width) {
    if (width <= 0) return 0;
    RowCounter counter;
    lay_out(line, width, counter);
    return counter.rows;
}

std::size_t wrapped_row_count(const std::vector<StyledLine>& lines, int width) {
    std::size_t total = 0;
    for (const StyledLine& line : lines) total += wrapped_row_count(line, width);
    return total;
}

void draw_wrapped(Buffer& buffer, const Rect& area, const std::vector<StyledLine>& lines, std::size_t first_row) {
    if (area.empty()) return;
    std::size_t row = 0;  // wrapped row index of the current line's first row
    const std::size_t end_row = first_row + static_cast<std::size_t>(area.height);
    for (const StyledLine& line : lines) {
        if (row >= end_row) break;
        // Example: first_row 5 and height 3 give end_row 8; a 4-row line starting at row 3 is
        // built, its rows 3 and 4 are skipped, and rows 5 and 6 are drawn at area.y and area.y +
        // 1.
        const std::size_t count = wrapped_row_count(line, area.width);
        if (row + count <= first_row) {
            row += count;
            continue;
        }
        const auto rows = wrap_line(line, area.width);
        for (std::size_t i = 0; i < rows.size(); ++i, ++row) {
            if (row < first_row) continue;
            if (row >= end_row) break;
            buffer.set_line(area.x, area.y + static_cast<int>(row - first_row), rows[i], area.width);
        }
    }
}

}  // namespace elvora::term
