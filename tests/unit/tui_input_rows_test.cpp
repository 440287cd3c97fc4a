#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/terminal/input_rows.hpp"

namespace elvora::term {
namespace {

std::vector<std::u32string> row_texts(std::u32string_view input, const InputRows& r) {
    std::vector<std::u32string> out;
    for (const auto& row : r.rows) out.emplace_back(input.substr(row.begin, row.end - row.begin));
    return out;
}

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
        {"cursor just before a wrapped character", U"abcdefgh", 7, 7, {U"abcdefg", U"h"}, 0, 7},
        {"line feeds", U"ab\ncd\n", 6, 7, {U"ab", U"cd", U""}, 2, 0},
        {"cursor after a line feed", U"ab\ncd", 3, 7, {U"ab", U"cd"}, 1, 0},
        // Wide characters take two columns and never straddle the row's edge.
        {"wide characters count two", U"\u4f60\u597d\u4e16", 3, 2, {U"\u4f60", U"\u597d", U"\u4e16", U""}, 3, 0},
        {"a wide character that does not fit starts the next row", U"a\u4f60\u597d", 3, 4,
         {U"a\u4f60", U"\u597d"}, 1, 2},
        {"cursor after a wide character", U"\u4f60b", 1, 7, {U"\u4f60b"}, 0, 2},
        {"a combining mark stays with its base", U"abce\u0301", 5, 4, {U"abce\u0301", U""}, 1, 0},
        {"a tab takes its spaces", U"a\tb", 3, 5, {U"a\t", U"b"}, 1, 1},
    };
    for (const auto& c : cases) {
        const auto r = lay_out_input(c.input, c.cursor, c.width);
        EXPECT_EQ(row_texts(c.input, r), c.rows) << c.name;
        EXPECT_EQ(r.cursor_row, c.cursor_row) << c.name;
        EXPECT_EQ(r.cursor_column, c.cursor_column) << c.name;
    }
}

}  // namespace
}  // namespace elvora::term
