#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tui/chat/rendered_lines_cache.hpp"
#include "tui/render/markdown.hpp"
#include "tui/terminal/buffer.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::tui {
namespace {

SpanStyle red() { return SpanStyle::foreground(Rgb{200, 0, 0}); }
SpanStyle bold() { return SpanStyle::with(Modifier::Bold); }

// Lines whose shown text is not always a slice of the source, and words,
// spaces and clusters falling on every kind of break.
std::vector<StyledLine> awkward_lines() {
    std::vector<StyledLine> lines;
    lines.emplace_back("plain words that wrap over several rows of a narrow screen");
    lines.emplace_back("  leading spaces, then    runs   of spaces  and trailing   ");
    lines.emplace_back("tab\tin the\tmiddle and\t\tat breaks\t");
    lines.emplace_back("controls \x01 and \x7f and \x1b[31m escapes, bad \xff bytes \xc3 here");
    lines.emplace_back("wide 中文字符 and 😀 emoji, a family 👨‍👩‍👧 and flags 🇩🇪🇫🇷 too");
    lines.emplace_back("\xcc\x81 a mark first, e\xcc\x81 then, averyveryverylongwordthatmustbecutoverrows end");
    lines.emplace_back("exactlyten exactlyten exactlyten  a");
    // A word cut to fill its last row exactly: the spaces after it start
    // the next row, and a long word after them is cut from the row's start.
    lines.emplace_back(std::string(420, 'x') + " " + std::string(30, 'y') + " z " + std::string(840, 'w') + "  ab");
    lines.emplace_back();
    lines.push_back(StyledLine(std::vector<StyledSpan>{
        {"  ", {}}, {"", red()}, {"bold ", bold()}, {"red", red()}, {" plain ", {}}, {"`code`", red()},
        {" more\ttext", bold()}, {"", {}}, {"endofline", red()}}));
    lines.push_back(StyledLine(std::vector<StyledSpan>{{"same", red()}, {"same", red()}, {" same", red()}}));
    // A long line of varied words, so that parts end everywhere.
    std::string long_text;
    std::uint32_t seed = 7;
    const char* const words[] = {"a", "flow", "über", "中文", "\t", "x", "deployment-schedule-name", "  ", "é"};
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        long_text += words[(seed >> 16) % 9];
        long_text += (seed >> 8) % 5 == 0 ? "  " : " ";
    }
    lines.emplace_back(long_text);
    return lines;
}

// The held rows are exactly the rows the wrap builds, drawn the same, at any
// width, after any change of width and however long a line is cut in parts.
TEST(TuiRenderedLinesCache, HeldRowsAreTheWrappedRows) {
    const std::vector<StyledLine> lines = awkward_lines();
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{64 * 1024}}) {
        RenderedLinesCache cache(chunk);
        for (const int width : {40, 1, 2, 3, 5, 7, 10, 11, 13, 0, 23, 80, 40}) {
            const auto held = cache.get({RenderedLinesCache::Kind::Markdown, ChatRole::Ivra, false, "key", {}, {}},
                                        [&] { return lines; }, width);
            const auto want = term::wrap_lines(lines, width);
            ASSERT_EQ(held.size(), want.size()) << "chunk " << chunk << ", width " << width;
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(held.row(i), want[i]) << "row " << i << ", chunk " << chunk << ", width " << width;
                term::Buffer drawn({0, 0, width + 2, 1}), expected({0, 0, width + 2, 1});
                held.draw(i, drawn, 1, 0, width);
                expected.set_line(1, 0, want[i], width);
                for (int x = 0; x < width + 2; ++x)
                    ASSERT_EQ(drawn.at(x, 0), expected.at(x, 0)) << "row " << i << ", cell " << x << ", width " << width;
            }
            cache.end_frame();
        }
        EXPECT_EQ(cache.size(), 1u);
    }
}

TEST(TuiRenderedLinesCache, EmptyBodyHasNoLines) {
    RenderedLinesCache cache;
    const auto held = cache.get({}, [] { return std::vector<StyledLine>{}; }, 30);
    EXPECT_TRUE(held.no_lines());
    EXPECT_EQ(held.size(), 0u);
}

// A reply of a megabyte of short words is held in a few times its size, not as a copy of
// every span and row.
TEST(TuiRenderedLinesCache, LongReplyIsHeldInAFewTimesItsSize) {
    std::string paragraph;
    const char* const words[] = {"the", "**finished**", "run", "`retry`", "über", "*paused*", "schedule"};
    for (std::size_t i = 0; paragraph.size() < 1'000'000; ++i) {
        paragraph += words[(i * 7 + i / 3) % 7];
        paragraph += ' ';
    }
    RenderedLinesCache cache;
    for (const int width : {120, 57}) {
        const auto held = cache.get({RenderedLinesCache::Kind::Markdown, ChatRole::Ivra, false, paragraph, {}, {}},
                                    [&] { return render_markdown(paragraph, ChatRole::Ivra, false); }, width);
        EXPECT_GT(held.size(), paragraph.size() / 2 / static_cast<std::size_t>(width));
        // Spans and rows copied one by one took eleven times the text.
        EXPECT_LT(cache.held_bytes(), 6 * paragraph.size()) << "at width " << width;
    }
}

}  // namespace
}  // namespace elvora::tui
