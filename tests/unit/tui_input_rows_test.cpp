#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/input_rows.hpp"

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
        {"wide characters still count one", U"\u4f60\u597d\u4e16", 3, 2, {U"\u4f60\u597d", U"\u4e16"}, 1, 1},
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
