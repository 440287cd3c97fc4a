/*
 * Tests word wrapping of styled lines into rows of terminal cells. wrap_line and wrap_lines split
 * the text, and wrapped_row_count must agree with the number of rows they produce. draw_wrapped
 * paints a window of those rows into a Buffer. A helper flattens each row to plain text so most
 * checks compare strings. The cases cover breaks between words, long words cut by cell width, wide
 * and zero-width characters, styles kept across rows, and scroll offsets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/terminal/display_text.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::term {
namespace {

// Joins the span texts of each row and drops their styles, giving one string per row; styles are
// checked separately where they matter.
std::vector<std::string> texts(const std::vector<StyledLine>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string t;
        for (const auto& s : row.spans) t += s.text;
        out.push_back(t);
    }
    return out;
}

// Each case names itself so a failing expectation can be traced back to its row in the table.
TEST(TuiWrap, WordWrapTable) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::vector<std::string> rows;
    } cases[] = {
        {"fits", "hello world", 20, {"hello world"}},
        {"exact fit", "hello world", 11, {"hello world"}},
        {"breaks between words, space at the break dropped", "hello world", 10, {"hello", "world"}},
        {"leading spaces kept", "  ivra says hi", 9, {"  ivra", "says hi"}},
        {"long word cut by cells", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"empty line is one row", "", 5, {""}},
        {"only spaces", "   ", 5, {"   "}},
        {"wide characters take two cells", "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c", 5,
         {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xb8\x96\xe7\x95\x8c"}},  // 你好 / 世界
        {"wide character never split over a row end", "a\xe4\xbd\xa0", 2, {"a", "\xe4\xbd\xa0"}},
        {"combining marks take no room", "cafe\xcc\x81 cafe\xcc\x81", 5, {"cafe\xcc\x81", "cafe\xcc\x81"}},
        {"zwj sequence stays whole", "ab \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 3,
         {"ab", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"}},
        {"several spaces between words", "a    b", 3, {"a", "b"}},
        {"tab counts as its spaces", "\tx", 3, {"   ", "x"}},
        {"long word after a short one starts a new row", "ab cdefgh", 4, {"ab", "cdef", "gh"}},
        {"word cut around a wide character", "abc\xe4\xbd\xa0" "def", 4, {"abc", "\xe4\xbd\xa0" "de", "f"}},
        {"mark after a cut word stays with its letter", "abcde\xcc\x81", 4, {"abcd", "e\xcc\x81"}},
    };
    for (const auto& c : cases) {
        const StyledLine line(c.text);
        const auto rows = wrap_line(line, c.width);
        EXPECT_EQ(texts(rows), c.rows) << c.name;
        // The count is checked on its own so that sizing the wrapped text, without building rows,
        // stays in step with the actual wrap.
        EXPECT_EQ(wrapped_row_count(line, c.width), c.rows.size()) << c.name;
    }
}

// At width zero even the empty line, which yields one row at any positive width, yields nothing.
TEST(TuiWrap, ZeroWidthGivesNoRows) {
    EXPECT_TRUE(wrap_lines({StyledLine("abc"), StyledLine("")}, 0).empty());
    EXPECT_EQ(wrapped_row_count(std::vector<StyledLine>{StyledLine("abc"), StyledLine("")}, 0), 0u);
}

TEST(TuiWrap, StylesFollowTheirTextAcrossRows) {
    const SpanStyle bold = SpanStyle::with(Modifier::Bold);
    const SpanStyle red = SpanStyle::foreground(Rgb{232, 67, 67});
    // Trace at width 12: "  you said" is 10 cells, and adding " hello" would reach 16, so the row
    // breaks there and drops that space. The red span is cut, so its " said" part ends row 0 and
    // "hello there" (11 cells) forms row 1 as one red span.
    const StyledLine line(std::vector<StyledSpan>{{"  you", bold}, {" said hello there", red}});
    const auto rows = wrap_line(line, 12);
    ASSERT_EQ(texts(rows), (std::vector<std::string>{"  you said", "hello there"}));
    ASSERT_EQ(rows[0].spans.size(), 2u);
    EXPECT_EQ(rows[0].spans[0].text, "  you");
    EXPECT_EQ(rows[0].spans[0].style, bold);
    EXPECT_EQ(rows[0].spans[1].text, " said");
    EXPECT_EQ(rows[0].spans[1].style, red);
    ASSERT_EQ(rows[1].spans.size(), 1u);
    EXPECT_EQ(rows[1].spans[0].style, red);
}

TEST(TuiWrap, CountMatchesRowsForManyLines) {
    std::vector<StyledLine> lines;
    // Each line mixes a growing run of x's, a wide character, a combining mark and 0 to 6 spaces,
    // so every width in the list meets cuts, breaks and overhangs.
    for (int i = 0; i < 50; ++i)
        lines.emplace_back(std::string(static_cast<std::size_t>(i), 'x') + " \xe4\xbd\xa0 word e\xcc\x81 " +
                           std::string(static_cast<std::size_t>(i % 7), ' ') + "end");
    for (int width : {1, 2, 3, 7, 13, 40, 200}) {
        const auto rows = wrap_lines(lines, width);
        EXPECT_EQ(wrapped_row_count(lines, width), rows.size()) << width;
        for (const auto& row : rows) {
            int w = 0;
            // Measures the row in cells, not bytes, since wide characters and marks differ from
            // their byte length.
            for (const auto& s : row.spans) w += display_width(s.text);
            // Only a lone wide character may stand out of a one-cell row.
            EXPECT_TRUE(w <= width || (width == 1 && w == 2)) << width;
        }
    }
}

// The area starts at column 1, row 1 and is nine cells wide and three rows tall, inside an 11 by 5
// buffer, so a one-cell margin surrounds it.
TEST(TuiWrap, DrawsTheVisibleRowsOnly) {
    const std::vector<StyledLine> lines = {StyledLine("one two three"), StyledLine(""), StyledLine("four"), StyledLine("five six seven eight")};
    // At width 9 the rows are: "one two", "three", "", "four", "five six", "seven", "eight".
    struct Case {
        // Index into the seven wrapped rows of the first visible row; 9 is past the end, so
        // nothing is drawn.
        std::size_t first_row;
        std::vector<std::string> shown;
    } cases[] = {
        {0, {"one two  ", "three    ", "         "}},
        {1, {"three    ", "         ", "four     "}},
        {4, {"five six ", "seven    ", "eight    "}},
        {6, {"eight    ", "         ", "         "}},
        {9, {"         ", "         ", "         "}},
    };
    for (const auto& c : cases) {
        Buffer buf({0, 0, 11, 5});
        draw_wrapped(buf, {1, 1, 9, 3}, lines, c.first_row);
        std::vector<std::string> shown;
        // Only the nine columns of the area are read; rows shorter than the area show as
        // space-padded.
        for (int y = 1; y <= 3; ++y) shown.push_back(buf.row_text(y).substr(1, 9));
        EXPECT_EQ(shown, c.shown) << c.first_row;
        // The margin rows stay blank, showing that drawing is clipped to the area.
        EXPECT_EQ(buf.row_text(0), std::string(11, ' '));
        EXPECT_EQ(buf.row_text(4), std::string(11, ' '));
    }
}

}  // namespace
}  // namespace elvora::term
