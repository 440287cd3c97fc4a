/*
 * Checks terminal_safe_text, which expands tabs, shows control bytes as visible symbols and
 * replaces invalid UTF-8 bytes, and display_width, which counts the screen columns a string takes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tui/terminal/display_text.hpp"
#include "tui/render/terminal_text.hpp"

namespace elvora::tui {
namespace {

struct SafeTextCase {
  std::string input;
  std::size_t start_column;
  std::string expected;
};

// Names each parameterised case by its input, so a failure shows which string it was.
void PrintTo(const SafeTextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class TerminalSafeText : public ::testing::TestWithParam<SafeTextCase> {};

TEST_P(TerminalSafeText, ReplacesControls) {
  EXPECT_EQ(terminal_safe_text(GetParam().input, GetParam().start_column), GetParam().expected);
}

// Tabs stop at multiples of four columns counted from start_column: "ab\tc" pads two spaces,
// "abcd\te" four, and with start_column 3 a tab gives one space.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSafeText,
    ::testing::Values(SafeTextCase{"plain text, ünïcödé 中文", 0, "plain text, ünïcödé 中文"},
                      SafeTextCase{"\t", 0, "    "},
                      SafeTextCase{"ab\tc", 0, "ab  c"},
                      SafeTextCase{"abcd\te", 0, "abcd    e"},
                      SafeTextCase{"中\tx", 0, "中  x"},  // a wide character takes two columns
                      SafeTextCase{"\tx", 3, " x"},
                      SafeTextCase{"\x1b[2J\x1b]52;c;eA==\x07", 0, "␛[2J␛]52;c;eA==␇"},
                      SafeTextCase{std::string("\0\r\n\x7f", 4), 0, "␀␍␊␡"},
                      SafeTextCase{"\xc2\x9b" "31m", 0, "\xef\xbf\xbd" "31m"},  // C1 CSI
                      SafeTextCase{"bad \xff\xfe end", 0, "bad \xef\xbf\xbd\xef\xbf\xbd end"},
                      SafeTextCase{"cut \xe4\xb8", 0, "cut \xef\xbf\xbd\xef\xbf\xbd"}));

// Table columns are measured with the grid's own width.
TEST(DisplayWidth, CountsColumns) {
  EXPECT_EQ(term::display_width(""), 0);
  EXPECT_EQ(term::display_width("abc"), 3);
  EXPECT_EQ(term::display_width("中文"), 4);
  EXPECT_EQ(term::display_width("e\xcc\x81"), 1);  // e and a combining acute accent
  // Each box-drawing character counts one column.
  EXPECT_EQ(term::display_width("│─╭"), 3);
}

}  // namespace
}  // namespace elvora::tui
