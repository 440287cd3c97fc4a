/*
 * Checks how the terminal text code measures and splits strings. display_width must count terminal
 * cells, not bytes or code points. ClusterReader must split UTF-8 into clusters that keep
 * combining marks and joined emoji with their base character. A helper drains a ClusterReader into
 * (symbol, width) pairs, so a whole split can be compared with one EXPECT_EQ. The last test
 * requires that control bytes and broken UTF-8 never reach the output as they are: they come out
 * as other one-cell symbols, and a tab comes out as spaces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/terminal/display_text.hpp"

namespace elvora::term {
namespace {

// Calls next until it returns false and copies each symbol into a std::string, so the returned
// pairs own their text and can be compared after the reader is gone.
std::vector<std::pair<std::string, int>> clusters(std::string_view text) {
    std::vector<std::pair<std::string, int>> out;
    ClusterReader reader(text);
    Cluster c;
    while (reader.next(c)) out.emplace_back(std::string(c.symbol), c.width);
    return out;
}

// The table shows that width is counted per cell. Three regional indicators pair the first two
// into a two-cell flag and leave the third as one cell, so 2 + 1 = 3. In "a\tb", 'a' and 'b' count
// one cell each and the tab counts kTabWidth. In the escape case, ESC is one visible cell and
// "[2J" adds three more, giving 4.
TEST(TuiDisplayText, WidthsCountCellsNotBytesOrCodePoints) {
    struct Case {
        const char* name;
        std::string text;
        int width;
    } cases[] = {
        {"ascii", "hello", 5},
        {"empty", "", 0},
        {"cjk is two cells each", "\xe4\xbd\xa0\xe5\xa5\xbd", 4},                   // 你好
        {"combining mark adds nothing", "e\xcc\x81", 1},                                 // e + U+0301
        {"zwj family is one wide cluster", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
        {"flag is two cells", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", 2},  // U+1F1EF U+1F1F5
        {"lone regional indicator is one cell", "\xf0\x9f\x87\xaf" "a", 2},
        {"three regional indicators are a flag and a lone one",
         "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xaf", 3},
        {"emoji presentation selector keeps the base width", "\xe2\x9d\xa4\xef\xb8\x8f", 1},  // heart, FE0F
        {"box drawing is narrow", "\xe2\x94\x80\xe2\x94\x80", 2},                      // ──
        {"tab is four spaces", "a\tb", 2 + kTabWidth},
        {"escape is one visible cell", "\x1b[2J", 4},
    };
    // The case name goes into the failure message, so a failing row can be told apart from the
    // others in the loop.
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.name;
}

// One string holds four clusters: 'a' with a combining accent, a plain 'b', a ZWJ emoji sequence
// and a CJK character. The emoji sequence directly follows 'b' and must still stay whole across
// its joiner.
TEST(TuiDisplayText, ClustersKeepMarksAndJoinersWithTheirBase) {
    const auto got = clusters("a\xcc\x81" "b\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb" "\xe4\xbd\xa0");
    const std::vector<std::pair<std::string, int>> want = {
        {"a\xcc\x81", 1},
        {"b", 1},
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb", 2},  // man, ZWJ, laptop
        {"\xe4\xbd\xa0", 2},
    };
    EXPECT_EQ(got, want);
}

// The case tables also show the edge cases. Two cut bytes at the end give two substitute symbols,
// one per byte. A combining mark after a substituted ESC does not join it and stands alone with
// width 0.
TEST(TuiDisplayText, ControlCharactersNeverComeOutAsThemselves) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, int>> want;
    } cases[] = {
        {"escape", "\x1b]52;c;aGk=\x07",
         {{"\xe2\x90\x9b", 1}, {"]", 1}, {"5", 1}, {"2", 1}, {";", 1}, {"c", 1}, {";", 1},
          {"a", 1}, {"G", 1}, {"k", 1}, {"=", 1}, {"\xe2\x90\x87", 1}}},
        {"tab", "\t", {{" ", 1}, {" ", 1}, {" ", 1}, {" ", 1}}},
        {"carriage return and line feed", "\r\n", {{"\xe2\x90\x8d", 1}, {"\xe2\x90\x8a", 1}}},
        {"delete", "\x7f", {{"\xe2\x90\xa1", 1}}},
        {"c1 control sequence introducer", "\xc2\x9b" "2J", {{"\xef\xbf\xbd", 1}, {"2", 1}, {"J", 1}}},
        {"malformed utf-8", "\xff" "a", {{"\xef\xbf\xbd", 1}, {"a", 1}}},
        {"cut utf-8 at the end", "\xe4\xbd", {{"\xef\xbf\xbd", 1}, {"\xef\xbf\xbd", 1}}},
        {"combining mark does not swallow a control", "a\x1b\xcc\x81",
         {{"a", 1}, {"\xe2\x90\x9b", 1}, {"\xcc\x81", 0}}},
    };
    for (const auto& c : cases) {
        const auto got = clusters(c.text);
        EXPECT_EQ(got, c.want) << c.name;
        // This byte check runs over whatever actually came out, not over the listed symbols. So no
        // symbol may carry a C0 control or DEL, even where a case's expected list would allow it.
        for (const auto& [symbol, width] : got)
            for (unsigned char b : symbol) EXPECT_FALSE(b < 0x20 || b == 0x7f) << c.name;
    }
}

}  // namespace
}  // namespace elvora::term
