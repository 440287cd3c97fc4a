/*
 * Tests for the terminal drawing layer: the cell buffer, the diff that turns two frames into
 * terminal output, the vertical layout split and the scrollbar. Each test builds small Buffers and
 * writes into them with set_string, set_line or set_style. It then checks cell symbols, row text,
 * or the exact bytes that append_diff appends. The diff tests always compare a before and an after
 * buffer of the same area. Nothing is shared between tests.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/display_text.hpp"
#include "tui/terminal/layout.hpp"
#include "tui/terminal/screen_diff.hpp"
#include "tui/terminal/scrollbar.hpp"

namespace elvora::term {
namespace {

// A style with only an RGB foreground set; its other fields stay unset, so when it is layered onto
// a cell, that cell's background is kept.
SpanStyle fg(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return SpanStyle::foreground(Rgb{r, g, b}); }

TEST(TuiBuffer, StringsAreClippedToTheGivenWidthAndTheBuffer) {
    Buffer buf({0, 0, 6, 2});
    // set_string returns the column after the last cell it wrote. From column 1 with a width of 3,
    // only "abc" fits, so it returns 1 + 3 = 4.
    EXPECT_EQ(buf.set_string(1, 0, "abcdef", {}, 3), 4);
    EXPECT_EQ(buf.row_text(0), " abc  ");
    // The width of 10 would allow all of "xyz", but the 6-column buffer stops it after "xy", so
    // the result is 4 + 2 = 6.
    EXPECT_EQ(buf.set_string(4, 1, "xyz", {}, 10), 6);
    EXPECT_EQ(buf.row_text(1), "    xy");
    buf.set_string(0, 5, "off the grid", {}, 10);  // a row outside: nothing happens
    EXPECT_EQ(buf.row_text(0), " abc  ");
}

TEST(TuiBuffer, WideCharactersTakeTwoCellsAndAreNeverCut) {
    Buffer buf({0, 0, 5, 1});
    // 你 at 0-1, 好 at 2-3; 世 would need columns 4-5 and is left out.
    EXPECT_EQ(buf.set_string(0, 0, "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96", {}, 5), 4);
    // The wide character's whole symbol is stored in its first cell, and the cell to its right is
    // only marked as its continuation.
    EXPECT_EQ(buf.at(0, 0).symbol, "\xe4\xbd\xa0");
    EXPECT_TRUE(buf.at(1, 0).is_continuation());
    EXPECT_EQ(buf.at(4, 0).symbol, " ");

    // Overwriting the right half of 你 blanks its left half.
    buf.set_string(1, 0, "x", {}, 1);
    // row_text prints a wide character once for its two cells, so these 5 cells read as 4
    // characters.
    EXPECT_EQ(buf.row_text(0), " x\xe5\xa5\xbd ");
    // Overwriting the left half of 好 blanks its right half.
    buf.set_string(2, 0, "y", {}, 1);
    // Both halves of the wide character are now spaces, so no half of it can remain on screen.
    EXPECT_EQ(buf.row_text(0), " xy  ");
}

TEST(TuiBuffer, CombiningMarkJoinsThePreviousCellEvenAcrossSpans) {
    Buffer buf({0, 0, 4, 1});
    // The second span starts with a combining mark. The mark attaches to the "e" written by the
    // first span and takes no column of its own.
    buf.set_line(0, 0, StyledLine(std::vector<StyledSpan>{{"e", {}}, {"\xcc\x81x", {}}}), 4);
    EXPECT_EQ(buf.at(0, 0).symbol, "e\xcc\x81");
    // "x" lands in column 1, which shows the mark used no column.
    EXPECT_EQ(buf.at(1, 0).symbol, "x");
}

TEST(TuiBuffer, PilesOfCombiningMarksDoNotGrowACellWithoutEnd) {
    std::string zalgo = "a";
    for (int i = 0; i < 1000; ++i) zalgo += "\xcc\x81";
    zalgo += "b";
    Buffer buf({0, 0, 3, 1});
    // 1000 marks after "a" still make one column, and "b" makes the second, so set_string returns
    // 2.
    EXPECT_EQ(buf.set_string(0, 0, zalgo, {}, 3), 2);
    // The cluster stops growing at kMaxClusterBytes. Marks past the cap are not stored and take no
    // column either.
    EXPECT_LE(buf.at(0, 0).symbol.size(), kMaxClusterBytes);
    // The cap still keeps the base character together with its first mark.
    EXPECT_EQ(buf.at(0, 0).symbol.substr(0, 3), "a\xcc\x81");
    EXPECT_EQ(buf.at(1, 0).symbol, "b");
}

TEST(TuiBuffer, StylesLayerOverTheCell) {
    Buffer buf({0, 0, 3, 1});
    SpanStyle bg;
    bg.bg = Rgb{50, 50, 50};
    // The whole row first gets a background. The text written after it adds a foreground and bold
    // on top of that.
    buf.set_style({0, 0, 3, 1}, bg);
    SpanStyle bold = fg(255, 255, 255);
    bold.add_modifier.insert(Modifier::Bold);
    buf.set_string(0, 0, "ab", bold, 3);
    EXPECT_EQ(buf.at(0, 0).bg, Color(Rgb{50, 50, 50}));  // kept from below
    EXPECT_EQ(buf.at(0, 0).fg, Color(Rgb{255, 255, 255}));
    EXPECT_TRUE(buf.at(1, 0).modifiers.contains(Modifier::Bold));
    // Column 2 was styled but received no text, so its foreground is still unset.
    EXPECT_EQ(buf.at(2, 0).fg, std::nullopt);

    SpanStyle not_bold;
    // sub_modifier removes Bold, and only in the one-cell area it is applied to.
    not_bold.sub_modifier.insert(Modifier::Bold);
    buf.set_style({0, 0, 1, 1}, not_bold);
    EXPECT_FALSE(buf.at(0, 0).modifiers.contains(Modifier::Bold));
    // clear resets cells to a default Cell, dropping the background set earlier.
    buf.clear({0, 0, 3, 1});
    EXPECT_EQ(buf.at(1, 0), Cell{});
}

TEST(TuiScreenDiff, IdenticalFramesWriteNothing) {
    Buffer a({0, 0, 10, 3}), b({0, 0, 10, 3});
    a.set_string(0, 1, "same", fg(1, 2, 3), 10);
    b.set_string(0, 1, "same", fg(1, 2, 3), 10);
    std::string out;
    // append_diff returns the number of cells it wrote. For identical frames that number is 0 and
    // nothing is appended.
    EXPECT_EQ(append_diff(a, b, ColorOutput::Enabled, out), 0u);
    EXPECT_EQ(out, "");
}

TEST(TuiScreenDiff, OnlyChangedCellsAreWrittenWithMovesAndLooks) {
    Buffer before({0, 0, 10, 3}), after({0, 0, 10, 3});
    before.set_string(0, 0, "hello", {}, 10);
    after.set_string(0, 0, "hallo", {}, 10);
    SpanStyle red = fg(232, 67, 67);
    red.add_modifier.insert(Modifier::Bold);
    after.set_string(3, 2, "ab", red, 10);
    std::string out;
    // "hello" to "hallo" changes 1 cell, and "ab" adds 2, so 3 cells are written. Cursor moves are
    // 1-based: row 0, column 1 becomes "1;2H". The styled run opens with 0 so that no earlier look
    // carries over, and the output ends by resetting the look.
    EXPECT_EQ(append_diff(before, after, ColorOutput::Enabled, out), 3u);
    EXPECT_EQ(out,
              "\x1b[1;2H" "a"                                   // one cell in row 1
              "\x1b[3;4H" "\x1b[0;1;38;2;232;67;67m" "ab"        // adjacent cells need one move
              "\x1b[0m");
}

TEST(TuiScreenDiff, WideCharacterIsWrittenOnceAndItsBlankHalfRestored) {
    Buffer before({0, 0, 4, 1}), after({0, 0, 4, 1});
    after.set_string(0, 0, "\xe4\xbd\xa0z", {}, 4);
    std::string out;
    append_diff(before, after, ColorOutput::Enabled, out);
    // The wide character is written once for its two cells.
    EXPECT_EQ(out, "\x1b[1;1H\xe4\xbd\xa0\x1b[1;3Hz");  // z is placed: terminals may measure the character otherwise

    out.clear();
    // Diffing back changes 3 cells: both halves of the wide character and "z". They are written as
    // three spaces after a single move.
    append_diff(after, before, ColorOutput::Enabled, out);
    EXPECT_EQ(out, "\x1b[1;1H   ");
}

TEST(TuiScreenDiff, NoColorKeepsModifiersAndDropsEveryColour) {
    Buffer before({0, 0, 8, 1}), after({0, 0, 8, 1});
    SpanStyle s = fg(80, 120, 200);
    s.bg = NamedColor::White;
    s.add_modifier = Modifier::Bold | Modifier::Italic | Modifier::Underlined;
    after.set_string(0, 0, "you", s, 8);
    const SpanStyle white = SpanStyle::foreground(NamedColor::White);
    after.set_string(4, 0, "x", white, 8);

    std::string colored, plain;
    append_diff(before, after, ColorOutput::Enabled, colored);
    append_diff(before, after, ColorOutput::Disabled, plain);
    // With colour on, the RGB foreground is written as a 38;2 sequence and the named white
    // background as 47.
    EXPECT_NE(colored.find("38;2;80;120;200"), std::string::npos);
    EXPECT_NE(colored.find(";47"), std::string::npos);
    // With colour off, only bold, italic and underline (1;3;4) remain. "x" had nothing but a
    // colour, so it is written after a bare reset. Column 3 did not change, so "x" needs its own
    // move to 1;5.
    EXPECT_EQ(plain, "\x1b[1;1H\x1b[0;1;3;4myou\x1b[1;5H\x1b[0mx");
}

TEST(TuiScreenDiff, ServerTextCannotSendEscapeSequences) {
    Buffer before({0, 0, 40, 1}), after({0, 0, 40, 1});
    // The text mixes raw escape sequences, C1 control bytes in both raw and UTF-8 form, and CR, LF
    // and tab.
    after.set_string(0, 0, "\x1b[2J\x1b]52;c;aGk=\x07\x9b" "A\xc2\x9b" "6n\r\n\t.", {}, 40);
    std::string out;
    append_diff(before, after, ColorOutput::Enabled, out);
    // Take out the cursor moves and looks the diff itself writes: no control
    // character may remain.
    const std::string text = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*[Hm]"), "");
    // Once the diff's own moves and looks are removed, no C0 control character and no DEL may be
    // left.
    for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << text;
    // The UTF-8 form of the C1 byte must not be passed through either.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    // The escape character is replaced by a visible symbol, and what followed it stays as plain
    // text.
    EXPECT_NE(text.find("\xe2\x90\x9b[2J"), std::string::npos);
}

// The messages area takes whatever the fixed-height areas leave over. For example, 24 rows with 8
// input rows give 24 − 1 − 8 − 1 − 1 = 13 message rows. With 5 rows and 3 input rows, the message
// area keeps its minimum of 1, the first separator takes 1 and input takes 3, so the last two
// areas get 0.
TEST(TuiLayout, StackedAreas) {
    struct Case {
        int height;
        int input_rows;
        std::vector<int> heights;  // messages, separator, input, separator, footer
    } cases[] = {
        {24, 1, {20, 1, 1, 1, 1}},
        {24, 8, {13, 1, 8, 1, 1}},
        {5, 1, {1, 1, 1, 1, 1}},
        {5, 3, {1, 1, 3, 0, 0}},  // too short: the lower areas give way
        {0, 1, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto areas = split_vertical({2, 3, 10, c.height},
                                          {Constraint::min(1), Constraint::length(1), Constraint::length(c.input_rows),
                                           Constraint::length(1), Constraint::length(1)});
        ASSERT_EQ(areas.size(), 5u);
        // The areas stack downward from the given top y of 3, with no gaps. Every area keeps the
        // given x and width.
        int y = 3;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(areas[i].height, c.heights[i]) << c.height << "/" << c.input_rows << " area " << i;
            EXPECT_EQ(areas[i].y, y);
            EXPECT_EQ(areas[i].x, 2);
            EXPECT_EQ(areas[i].width, 10);
            y += areas[i].height;
        }
    }
}

TEST(TuiScrollbar, ThumbFollowsThePosition) {
    // 100 rows in a 20-row area: 80 positions past the first.
    const Scrollbar bar;
    auto column = [&](int position) {
        Buffer buf({0, 0, 3, 20});
        // 80 is the highest position. The bar is drawn in the rightmost column of the 3-column
        // area.
        bar.render(buf, {0, 0, 3, 20}, 80, position);
        std::string col;
        // Each glyph is mapped to one character; '?' stands for any symbol the mapping does not
        // know.
        for (int y = 0; y < 20; ++y) col += buf.at(2, y).symbol == "\xe2\x96\x88" ? '#' : buf.at(2, y).symbol == "\xe2\x95\x91" ? '|' : buf.at(2, y).symbol == "\xe2\x96\xb2" ? '^' : buf.at(2, y).symbol == "\xe2\x96\xbc" ? 'v' : '?';
        return col;
    };
    // The arrows take the top and bottom rows, which leaves an 18-row track holding a 4-row thumb.
    EXPECT_EQ(column(80), "^||||||||||||||####v");  // the end of the list: thumb at the lower end
    EXPECT_EQ(column(0), "^####||||||||||||||v");
    // Position 40 is halfway, so the thumb sits with 7 track rows above it and 7 below.
    EXPECT_EQ(column(40), "^|||||||####|||||||v");
    EXPECT_EQ(column(500), column(80));  // beyond the end counts as the end
}

}  // namespace
}  // namespace elvora::term
