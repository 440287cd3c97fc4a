// The reply printer's backlog: characters in, the same characters out, across
// the blocks it keeps them in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/common.hpp"
#include "cli/reply_backlog.hpp"

namespace elvora::testing {
namespace {

using cli::ReplyBacklog;

// Checks that ReplyBacklog gives back exactly the characters appended to it, after the printer's
// replacements, however the text is split into appends and takes. fill feeds one unit in changing
// group sizes until the backlog spans more than three blocks. The first test then drains it in
// changing portions and checks the character count after every take. The other tests cover takes
// and appends in turn, a partial multi-byte character arriving on its own, and a carriage return
// that stays undecided until the next text or finish().
const std::string FFFD = "\xEF\xBF\xBD";

// Appends `unit` in groups of the given repeat counts, in turn, until at
// least `bytes`; returns what was appended.
std::string fill(ReplyBacklog& backlog, const std::string& unit, std::vector<std::size_t> repeats, std::size_t bytes) {
    std::string all;
    // The repeat counts are cycled by index modulo their count, so with {1, 7} the appends hold 1,
    // 7, 1, 7 units and so on until the total reaches `bytes`; the last append may go past it.
    for (std::size_t i = 0; all.size() < bytes; ++i) {
        std::string piece;
        for (std::size_t k = 0; k < repeats[i % repeats.size()]; ++k) piece += unit;
        backlog.append(piece);
        all += piece;
    }
    return all;
}

TEST(ReplyBacklog, LongTextComesOutWholeInAnyPortions) {
    struct Case {
        const char* name;
        std::string unit;   // a few whole characters
        std::string shown;  // how the printer shows them
    };
    const std::vector<Case> cases = {
        {"one to four bytes a character", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"replaced bytes", "\xFF\x01\xC3", FFFD + FFFD + FFFD},
        {"mixed", "\xE2\x82\xAC\x1b" "b\xC2\x85", "\xE2\x82\xAC" + FFFD + "b" + FFFD},  // C1 control: one U+FFFD
    };
    // Three full blocks plus 1000 bytes makes the text cross at least three block boundaries, so
    // takes must join characters kept in neighbouring blocks.
    const std::size_t kBytes = 3 * ReplyBacklog::kBlockBytes + 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyBacklog backlog;
        std::string appended = fill(backlog, c.unit, {1, 7, 6553, 20000}, kBytes);
        // The appended text is a whole number of units, so dividing gives the unit count; each
        // unit shows as char_count(shown) characters, e.g. 4 for the first case, whose name says
        // its characters are one to four bytes long.
        const std::size_t units = appended.size() / c.unit.size();
        const std::size_t unit_chars = cli::char_count(c.shown);
        ASSERT_EQ(backlog.characters(), units * unit_chars);

        std::string out;
        const std::vector<std::size_t> portions = {1, 100, 70000, 3};
        for (std::size_t i = 0; !backlog.empty(); ++i) {
            const std::size_t before = backlog.characters();
            const std::size_t want = portions[i % portions.size()];
            std::string piece = backlog.take(want);
            // A take returns `want` characters, or fewer only when fewer remain: a take of 70000
            // near the end returns just what is left.
            ASSERT_EQ(cli::char_count(piece), std::min(want, before));
            ASSERT_EQ(backlog.characters(), before - std::min(want, before));
            out += piece;
        }
        std::string expected;
        for (std::size_t k = 0; k < units; ++k) expected += c.shown;
        EXPECT_TRUE(out == expected) << "the characters came out changed or out of order";
        // Taking from an emptied backlog yields an empty string.
        EXPECT_EQ(backlog.take(5), "");
    }
}

TEST(ReplyBacklog, TakingAndAppendingInTurn) {
    ReplyBacklog backlog;
    backlog.append("ab");
    EXPECT_EQ(backlog.take(5), "ab");
    EXPECT_TRUE(backlog.empty());
    backlog.append("c\xC3\xA9");
    backlog.append("\xC3");  // half a character, on its own: replaced
    backlog.append("\xA9" "d");
    // Five characters: 'c', one two-byte character, the lone byte and the byte that arrives after
    // it, each replaced on its own, and 'd'.
    EXPECT_EQ(backlog.characters(), 5u);
    // take counts characters, not bytes: these two characters are three bytes.
    EXPECT_EQ(backlog.take(2), "c\xC3\xA9");
    EXPECT_EQ(backlog.take(3), FFFD + FFFD + "d");
}

TEST(ReplyBacklog, CarriageReturnWaitsForTheNextTextToSeeANewline) {
    struct Case {
        std::vector<std::string> texts;
        std::size_t characters_before_finish;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"a\r\nb"}, 4, "a\r\nb"},
        {{"a\r", "\nb"}, 4, "a\r\nb"},
        {{"a\r", "", "\n"}, 3, "a\r\n"},
        {{"a\r"}, 1, "a" + FFFD},  // the reply ended on it
        {{"a\r", "b"}, 3, "a" + FFFD + "b"},
        {{"\r", "\r", "\n"}, 3, FFFD + "\r\n"},
        {{"a\rb\n\r"}, 4, "a" + FFFD + "b\n" + FFFD},
    };
    for (const auto& c : cases) {
        ReplyBacklog backlog;
        for (const auto& text : c.texts) backlog.append(text);
        // Before finish a trailing carriage return is not counted: "a\r" holds 1 character, and
        // "\r\r\n" holds 3 because the first carriage return was settled by the one after it.
        EXPECT_EQ(backlog.characters(), c.characters_before_finish) << ::testing::PrintToString(c.texts);
        // finish settles a pending carriage return as a replacement; an empty append does not, as
        // the case {"a\r", "", "\n"} shows.
        backlog.finish();
        EXPECT_EQ(backlog.take(100), c.shown) << ::testing::PrintToString(c.texts);
        EXPECT_TRUE(backlog.empty());
    }
}

}  // namespace
}  // namespace elvora::testing
