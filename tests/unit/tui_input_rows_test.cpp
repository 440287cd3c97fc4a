/*
 * Checks lay_out_input, which splits a UTF-32 input into rows of a given column width and puts the
 * cursor on a row and column. One table fixes the rows and cursor for wrap edges, line feeds, wide
 * characters, combining marks, tabs and emoji sequences. A second test compares the cursor column
 * after each cluster with where a one-row Buffer's set_string stops, and with display_width of the
 * same text encoded as UTF-8. Rows are [begin, end) offsets into the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "tui/terminal/buffer.hpp"
#include "tui/terminal/display_text.hpp"
#include "tui/terminal/input_rows.hpp"

namespace elvora::term {
namespace {

// Turns each row's [begin, end) offsets back into its text so a case can list rows as strings; an
// empty row, as after a trailing line feed, gives an empty string.
std::vector<std::u32string> row_texts(std::u32string_view input, const InputRows& r) {
    std::vector<std::u32string> out;
    for (const auto& row : r.rows) out.emplace_back(input.substr(row.begin, row.end - row.begin));
    return out;
}

// Five code points: three emoji joined by two zero-width joiners. In the "family joined by
// zero-width joiners" case, cursor 7 is the end of kFamily + " x" and lands on column 4: two
// columns for the family and one each for the space and the x.
const std::u32string kFamily = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
// Two code points: a base and a modifier taking two columns together, so the end of kThumbSkinTone
// + "a" (cursor 3) is column 3.
const std::u32string kThumbSkinTone = U"\U0001F44D\U0001F3FD";
// Two regional indicators; only the grid comparison below uses it.
const std::u32string kFlag = U"\U0001F1EB\U0001F1F7";

// Buffer::set_string and display_width take UTF-8, so each code point is appended in turn to give
// them the same text.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) elvora::utf8::append(out, c);
    return out;
}

// A cursor at the end of a full row gets a new empty row ("abcdefg" at width 7 with cursor 7 gives
// row 1, column 0). A cursor on a character that wrapped sits at column 0 of that character's row,
// not past the end of the row before. At width 2, each of three wide characters takes a row, and
// the cursor at the end adds a fourth, empty row.
TEST(TuiInputRows, RowsAndCursorTable) {
    struct Case {
        const char* name;
        std::u32string input;
        std::size_t cursor;
        int width;
        std::vector<std::u32string> rows;
        std::size_t cursor_row, cursor_column;
    } cases[] = {
        {"empty", U"", 0, 7, {U""}, 0, 0},
        {"full row, cursor at the end: an extra row", U"abcdefg", 7, 7, {U"abcdefg", U""}, 1, 0},
        {"full row, cursor on the first character", U"abcdefg", 0, 7, {U"abcdefg"}, 0, 0},
        {"eighth character starts row two", U"abcdefgh", 8, 7, {U"abcdefg", U"h"}, 1, 1},
        // The cursor stands on its character, on the row the character went to.
        {"cursor on a wrapped character", U"abcdefgh", 7, 7, {U"abcdefg", U"h"}, 1, 0},
        {"cursor on a wide character that wrapped", U"abcdef\u4f60", 6, 7, {U"abcdef", U"\u4f60"}, 1, 0},
        {"cursor on a wide character that wrapped, text after it", U"abcdef\u4f60xy", 6, 7,
         {U"abcdef", U"\u4f60xy"}, 1, 0},
        {"cursor on a wide cluster that wrapped", U"abcdef" + kFamily, 6, 7, {U"abcdef", kFamily}, 1, 0},
        {"cursor on a wide character that fits", U"abcde\u4f60", 5, 7, {U"abcde\u4f60"}, 0, 5},
        {"line feeds", U"ab\ncd\n", 6, 7, {U"ab", U"cd", U""}, 2, 0},
        {"cursor after a line feed", U"ab\ncd", 3, 7, {U"ab", U"cd"}, 1, 0},
        // Wide characters take two columns and never straddle the row's edge.
        {"wide characters count two", U"\u4f60\u597d\u4e16", 3, 2, {U"\u4f60", U"\u597d", U"\u4e16", U""}, 3, 0},
        {"a wide character that does not fit starts the next row", U"a\u4f60\u597d", 3, 4,
         {U"a\u4f60", U"\u597d"}, 1, 2},
        {"cursor after a wide character", U"\u4f60b", 1, 7, {U"\u4f60b"}, 0, 2},
        {"a combining mark stays with its base", U"abce\u0301", 5, 4, {U"abce\u0301", U""}, 1, 0},
        {"a tab takes its spaces", U"a\tb", 3, 5, {U"a\t", U"b"}, 1, 1},
        // Emoji sequences are one cell pair, as the grid draws them, however
        // many characters they hold.
        {"family joined by zero-width joiners", kFamily + U" x", 7, 7, {kFamily + U" x"}, 0, 4},
        {"skin tone modifier", kThumbSkinTone + U"a", 3, 7, {kThumbSkinTone + U"a"}, 0, 3},
        {"a wide cluster that does not fit starts the next row", U"abcdef" + kFamily, 11, 7,
         {U"abcdef", kFamily}, 1, 2},
        {"cursor inside a cluster stands on it", U"a" + kFamily, 3, 7, {U"a" + kFamily}, 0, 1},
        {"a lone joiner at the end joins what is before it", U"a\u200d", 2, 7, {U"a\u200d"}, 0, 1},
    };
    // EXPECT rather than ASSERT, so every failing case is reported under its name.
    for (const auto& c : cases) {
        const auto r = lay_out_input(c.input, c.cursor, c.width);
        EXPECT_EQ(row_texts(c.input, r), c.rows) << c.name;
        EXPECT_EQ(r.cursor_row, c.cursor_row) << c.name;
        EXPECT_EQ(r.cursor_column, c.cursor_column) << c.name;
    }
}

// The cursor after each cluster stands on the cell right after what the grid
// drew for the text before it.
TEST(TuiInputRows, CursorAgreesWithTheCellsTheGridDraws) {
    const std::u32string inputs[] = {kFamily + U" family", kThumbSkinTone + kThumbSkinTone, kFlag + U"x" + kFlag,
                                     U"e\u0301\u4f60" + kFamily + U"\tz"};
    for (const auto& input : inputs) {
        // The cursor is set at each cluster's end, just after it, so every cluster boundary of
        // each input is checked once.
        for (const InputCluster& cluster : input_clusters(input)) {
            const auto laid = lay_out_input(input, cluster.end, 60);
            ASSERT_EQ(laid.cursor_row, 0u);
            // A fresh 60×1 grid for each prefix, so drawing starts at column 0 and what set_string
            // returns is compared directly with the cursor column.
            Buffer grid(Rect{0, 0, 60, 1});
            const int after = grid.set_string(0, 0, utf8(input.substr(0, cluster.end)), {}, 60);
            EXPECT_EQ(laid.cursor_column, static_cast<std::size_t>(after)) << utf8(input) << " at " << cluster.end;
            // The width measure must agree as well, so layout, grid and display_width all count a
            // cluster's columns the same way.
            EXPECT_EQ(static_cast<int>(laid.cursor_column), display_width(utf8(input.substr(0, cluster.end))));
        }
    }
}

}  // namespace
}  // namespace elvora::term
