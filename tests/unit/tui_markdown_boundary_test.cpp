/*
 * Tests the C-style boundary for markdown rendering. An entry function takes the text, its length,
 * a role number, a raw flag and an ElvoraLineSink whose callbacks start a line and add a span to
 * it. render_through calls such an entry and rebuilds StyledLine values from those calls. The
 * tests check that every line field survives the round trip, that the exported
 * elvora_render_markdown_v1 matches the linked render_markdown, how bad arguments and a stopping
 * sink are answered, and that error codes or misuse of the sink come out as C++ exceptions.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/render/markdown_boundary.hpp"

namespace elvora::tui {
namespace {

// Every field a line can carry, in each of its forms.
const std::vector<StyledLine>& every_field() {
    // Built once by the lambda, so every call returns the same vector. It covers a line background
    // with centre alignment, a span with every style field set, an empty span, a line with no
    // spans, non-ASCII UTF-8, and the right and left alignments.
    static const std::vector<StyledLine> lines = [] {
        std::vector<StyledLine> out;
        StyledLine first;
        first.style.bg = Color(Rgb{1, 2, 3});
        first.alignment = LineAlignment::Center;
        first.spans.push_back({"plain", {}});
        SpanStyle busy;
        busy.fg = Color(NamedColor::White);
        busy.bg = Color(Rgb{0, 0, 0});
        busy.underline_color = Color(Rgb{255, 128, 7});
        busy.add_modifier = Modifier::Bold | Modifier::Italic | Modifier::Underlined | Modifier::CrossedOut;
        busy.sub_modifier = Modifier::Italic;
        // The length-10 constructor keeps the NUL and the "inside" after it. A plain literal would
        // end at the NUL, so this checks that span text crosses with its length rather than as a C
        // string.
        first.spans.push_back({std::string("nul\0inside", 10), busy});
        first.spans.push_back({"", SpanStyle::foreground(Rgb{9, 8, 7}, Modifier::CrossedOut)});
        out.push_back(first);
        // A line with no spans must still come back as a line and not vanish.
        out.emplace_back();  // no spans: a blank row
        StyledLine right("é → ✓", SpanStyle::with(Modifier::Underlined));
        right.alignment = LineAlignment::Right;
        out.push_back(right);
        StyledLine left("left");
        left.alignment = LineAlignment::Left;
        out.push_back(left);
        return out;
    }();
    return lines;
}

// Has the entry's signature but ignores text, role and flags; a false from send_lines is answered
// as ELVORA_RENDER_STOPPED.
int send_every_field(const char*, std::size_t, std::uint8_t, int, const ElvoraLineSink* sink) {
    return send_lines(every_field(), *sink) ? ELVORA_RENDER_OK : ELVORA_RENDER_STOPPED;
}

TEST(MarkdownBoundary, CarriesEveryFieldOfALine) {
    // StyledLine equality compares every field, so any field lost or altered in the sink encoding
    // fails here.
    EXPECT_EQ(render_through(&send_every_field, "", ChatRole::Ivra, false), every_field());
}

// One input for the entry comparison; PrintTo shows only its name in failure output, and the name
// is also the test's suffix.
struct Body {
    const char* name;
    std::string text;
    ChatRole role;
    bool raw;
};

void PrintTo(const Body& b, std::ostream* os) { *os << b.name; }

class ThroughTheEntry : public ::testing::TestWithParam<Body> {};

// The shared object's entry gives what the linked-in renderer gives.
TEST_P(ThroughTheEntry, RendersLikeTheLinkedRenderer) {
    const Body& b = GetParam();
    const auto direct = render_markdown(b.text, b.role, b.raw);
    // The exported entry goes through the same render_through path as any other entry, so a
    // difference points at the boundary, not at the renderer.
    EXPECT_EQ(render_through(&elvora_render_markdown_v1, b.text, b.role, b.raw), direct);
}

// Between them the bodies use each of the three roles, raw mode, an empty text, a table, fenced
// code, an alert with a task list, and an escape sequence in an Info body.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ThroughTheEntry,
    ::testing::Values(
        Body{"empty", "", ChatRole::Ivra, false},
        Body{"inline", "# Title\n\n**bold** _it_ ~~gone~~ `code` [link](https://x.test)", ChatRole::Ivra, false},
        Body{"table", "| L | C | R |\n|:--|:-:|--:|\n| a | b | c |\n", ChatRole::User, false},
        Body{"code", "```python\ndef f(x):\n    return 'hi' # done\n```\n", ChatRole::Ivra, false},
        Body{"alert", "> [!WARNING]\n> careful\n\n- [x] done\n- [ ] open\n", ChatRole::Ivra, false},
        Body{"info", "Stopped.\x1b[2J", ChatRole::Info, false},
        Body{"raw", "# not a heading\n\tx\r\n", ChatRole::User, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sink only counts calls, so a refused call can be seen to reach no callback.
TEST(MarkdownBoundary, EntryRefusesWhatItCannotRender) {
    int calls = 0;
    const ElvoraLineSink sink{
        &calls,
        [](void* c, const ElvoraSpanStyle*, std::int8_t) { return ++*static_cast<int*>(c), 0; },
        [](void* c, const char*, std::size_t, const ElvoraSpanStyle*) { return ++*static_cast<int*>(c), 0; }};
    // Role number 3 is refused.
    EXPECT_EQ(elvora_render_markdown_v1("x", 1, 3, 0, &sink), ELVORA_RENDER_BAD_ARGUMENT);
    EXPECT_EQ(elvora_render_markdown_v1("x", 1, 0, 0, nullptr), ELVORA_RENDER_BAD_ARGUMENT);
    // A null text with a non-zero length is refused.
    EXPECT_EQ(elvora_render_markdown_v1(nullptr, 1, 0, 0, &sink), ELVORA_RENDER_BAD_ARGUMENT);
    EXPECT_EQ(calls, 0);
    // A null text of length zero is an empty input and renders without error.
    EXPECT_EQ(elvora_render_markdown_v1(nullptr, 0, 0, 0, &sink), ELVORA_RENDER_OK);
    // Through render_through, the same out-of-range role ends as std::invalid_argument.
    EXPECT_THROW((void)render_through(&elvora_render_markdown_v1, "x", static_cast<ChatRole>(3), false),
                 std::invalid_argument);
}

// The line callback counts lines and returns 1, which ends the rendering: "a", "b" and "c" are
// three paragraphs, but only the first line is started and the entry returns
// ELVORA_RENDER_STOPPED.
TEST(MarkdownBoundary, SinkThatStopsEndsTheRendering) {
    int lines = 0;
    const ElvoraLineSink sink{
        &lines,
        [](void* c, const ElvoraSpanStyle*, std::int8_t) { return ++*static_cast<int*>(c), 1; },
        [](void*, const char*, std::size_t, const ElvoraSpanStyle*) { return 0; }};
    EXPECT_EQ(elvora_render_markdown_v1("a\n\nb\n\nc", 9, 1, 0, &sink), ELVORA_RENDER_STOPPED);
    EXPECT_EQ(lines, 1);
}

// A failure on either side comes out on the caller's side, after the
// renderer has returned, as the exception it was.
TEST(MarkdownBoundary, FailuresReachTheCallerAsExceptions) {
    // Returns the out-of-memory code without calling the sink; render_through turns it into
    // std::bad_alloc.
    auto out_of_memory = [](const char*, std::size_t, std::uint8_t, int, const ElvoraLineSink*) {
        return static_cast<int>(ELVORA_RENDER_OUT_OF_MEMORY);
    };
    EXPECT_THROW((void)render_through(out_of_memory, "x", ChatRole::Ivra, false), std::bad_alloc);

    // Adds a span before any line has been started. The caller's sink refuses it with a non-zero
    // return, and render_through throws std::logic_error once the entry has returned.
    auto span_without_line = [](const char*, std::size_t, std::uint8_t, int, const ElvoraLineSink* sink) {
        const ElvoraSpanStyle style{};
        return sink->add_span(sink->context, "x", 1, &style) != 0 ? static_cast<int>(ELVORA_RENDER_STOPPED) : 0;
    };
    EXPECT_THROW((void)render_through(span_without_line, "x", ChatRole::Ivra, false), std::logic_error);
}

}  // namespace
}  // namespace elvora::tui
