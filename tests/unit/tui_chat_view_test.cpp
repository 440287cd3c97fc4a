/*
 * Checks the chat screen by drawing an App into an off-screen buffer through draw_chat_with and
 * comparing rows with trailing blanks trimmed, the look of chosen cells, and the cursor position
 * and shape against expected values. Screen holds one frame's result and draw builds it, either
 * with the caller's RenderedLinesCache or with a throwaway one, which gives the fresh view that
 * held-cache draws are compared with. Other tests call tool_call_lines and the relative-time
 * functions directly, and the cache tests read its counters (size, lines_wrapped, messages_read,
 * input_layout().chars_laid_out) to show that a frame redoes only the work its changes need.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tui/chat/chat_colors.hpp"
#include "tui/chat/chat_view.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/render/markdown.hpp"
#include "tui/chat/relative_time.hpp"
#include "tui/chat/tool_call_lines.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::tui {
namespace {

using namespace chat_colors;

// Fixed clock reading given to each draw; its 500 nanoseconds let the time tests check that ages
// are compared below the second.
constexpr WallTime kNow{1'800'000'000, 500};

// One drawn frame: the buffer plus the cursor position and shape the frame set, both empty when
// the frame set none.
struct Screen {
    term::Buffer buffer;
    std::optional<std::pair<int, int>> cursor;
    std::optional<term::CursorShape> shape;

    // Rows with trailing blanks cut off, so goldens stay readable.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int y = 0; y < buffer.area().height; ++y) {
            std::string r = buffer.row_text(y);
            // A row of only spaces gives npos, and npos + 1 wraps to 0, so the whole row is erased
            // and compares as an empty string.
            r.erase(r.find_last_not_of(' ') + 1);
            out.push_back(r);
        }
        return out;
    }
    // Builds every row for one lookup; y must lie inside the buffer's height.
    std::string row(int y) const { return rows()[static_cast<std::size_t>(y)]; }
    const term::Cell& at(int x, int y) const { return buffer.at(x, y); }
};

// With no cache given, a local one is used and then dropped, so that draw starts from nothing:
// this is the fresh view the held-cache tests compare with.
Screen draw(const App& app, int width, int height, RenderedLinesCache* cache = nullptr, WallTime now = kNow) {
    Screen s{term::Buffer({0, 0, width, height}), {}, {}};
    term::Frame frame(s.buffer);
    RenderedLinesCache own;
    draw_chat_with(app, frame, cache != nullptr ? *cache : own, now);
    s.cursor = frame.cursor();
    s.shape = frame.cursor_shape();
    return s;
}

ChatMessage message(ChatRole role, std::string text, WallTime when = kNow) {
    return ChatMessage{std::move(text), std::nullopt, when, role};
}

ChatMessage tool_message(std::string name, std::string arguments, std::string output) {
    // A tool call is an Info entry whose text is the gear and the tool's name, with the arguments
    // and output kept in ToolCallInfo for the collapsed and expanded views.
    return ChatMessage{"⚙ " + name, ToolCallInfo{name, std::move(arguments), std::move(output)}, kNow, ChatRole::Info};
}

SpanStyle fg(Rgb c, Modifiers m = {}) { return SpanStyle::foreground(c, m); }

// The cell's look equals what drawing `style` on a blank cell gives.
void expect_look(const term::Cell& cell, const SpanStyle& style, const char* where) {
    // Only colours and modifiers are compared, not the symbol, against a blank cell with style
    // applied, so a style that leaves bg unset expects a blank cell's background.
    term::Cell want;
    want.apply(style);
    EXPECT_EQ(cell.fg, want.fg) << where;
    EXPECT_EQ(cell.bg, want.bg) << where;
    EXPECT_EQ(cell.modifiers, want.modifiers) << where;
}

// Sixty box-drawing characters of three UTF-8 bytes each, 180 bytes in all; a 40-column rule is
// therefore its first 120 bytes, as the popup test takes.
const std::string kRule60 = [] {
    std::string r;
    for (int i = 0; i < 60; ++i) r += "─";
    return r;
}();

TEST(TuiChatView, EmptyChatShowsTheBannerCentredAndThePrompt) {
    const Screen s = draw(App{}, 60, 30);
    const std::vector<std::string> want = {
        "",
        "",
        "",
        "                     ⚠  EXPERIMENTAL  ⚠",
        "",
        "         This feature is under active development.",
        "      Expect rough edges, bugs, and breaking changes.",
        "                Mascot below not finalized.",
        "",
        "                          ██         ██",
        "                          ███       ███",
        "                            ███████████",
        "                            ██  . .  ██",
        "                            ██   v   ██",
        "                             █████████",
        "",
        "                ██ ██    ██ ██████   █████",
        "                ██ ██    ██ ██   ██ ██   ██",
        "                ██  ██  ██  ██████  ███████",
        "                ██   ████   ██   ██ ██   ██",
        "                ██    ██    ██   ██ ██   ██",
        "",
        "                     type /help for commands",
        "",
        "",
        "",
        kRule60,
        " ❯",
        kRule60,
        " INSERT",
    };
    // The banner's 20 rows, from the notice to the help hint, sit in the 26 message rows with 3
    // blank rows above and 3 below; the last four rows hold the separator, the input line, the
    // second separator and the footer.
    EXPECT_EQ(s.rows(), want);
    expect_look(s.at(21, 3), fg(kBannerYellow, Modifier::Bold), "notice");
    expect_look(s.at(26, 9), fg(kAccentRed), "mascot");
    expect_look(s.at(21, 22), fg(kFrameGrey), "help hint");
    // The separator takes the accent red when idle; the streaming and Vi normal-mode tests below
    // expect grey and orange.
    expect_look(s.at(0, 26), fg(kAccentRed), "separator, idle");
    expect_look(s.at(1, 27), fg(kAccentRed), "prompt");
    expect_look(s.at(1, 29), fg(kModeOrange), "mode");
    // Column 3 is just past the space, the ❯ and the space that lead input row 27.
    EXPECT_EQ(s.cursor, (std::pair{3, 27}));
    // Insert mode shows a blinking bar; Vi normal mode shows a steady block, as a later test
    // checks.
    EXPECT_EQ(s.shape, term::CursorShape::BlinkingBar);
}

TEST(TuiChatView, BannerInAShortAreaStartsAtTheTopAndIsCut) {
    const Screen s = draw(App{}, 20, 9);  // five rows of messages
    // Rows longer than the width are cut at the width, not wrapped.
    const std::vector<std::string> want = {"", " ⚠  EXPERIMENTAL  ⚠", "", "This feature is unde", "Expect rough edges,",
                                           "────────────────────"};
    const auto rows = s.rows();
    // Nine rows leave five for messages, so rows 0 to 4 hold the banner's first rows, cut at 20
    // columns, and row 5 is the 20-column separator; the lines below them are not drawn.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 6), want);
}

// Four rows are exactly the separators, input line and footer, with none left for messages; at
// that height the view draws no cell and sets neither cursor nor shape.
TEST(TuiChatView, FrameOfFourRowsDrawsNothing) {
    App app;
    app.messages.push_back(message(ChatRole::User, "hello"));
    const Screen s = draw(app, 40, 4);
    for (const auto& r : s.rows()) EXPECT_EQ(r, "");
    EXPECT_FALSE(s.cursor);
    EXPECT_FALSE(s.shape);
}

// Four entries: a prompt, a tool call, a Markdown reply and a notice; several tests start from
// this chat.
App conversation() {
    App app;
    app.messages.push_back(message(ChatRole::User, "list my workspaces"));
    app.messages.push_back(tool_message("list_workspaces", R"({"b": 1, "a": [true, null]})", "[{\"id\": \"w1\"}]\n"));
    app.messages.push_back(message(ChatRole::Ivra, "You have **one** workspace: `w1`."));
    app.messages.push_back(message(ChatRole::Info, "Timestamps off"));
    return app;
}

TEST(TuiChatView, ConversationWithACollapsedToolCall) {
    const Screen s = draw(conversation(), 60, 20);
    // The footer counts 2 messages for these four entries, so the tool call and the notice, both
    // Info, are not counted; the output's final line feed shows as ␊ on the one collapsed row, and
    // the bold markers are gone while the inline code keeps its backticks.
    const std::vector<std::string> want = {
        "  you",
        "  list my workspaces",
        "",
        "  ⚙ list_workspaces",
        "  → [{\"id\": \"w1\"}]␊  Ctrl+o to expand",
        "",
        "  ivra",
        "  You have one workspace: `w1`.",
        "",
        "  Timestamps off",
        "",
        "",
        "",
        "",
        "",
        "",
        kRule60,
        " ❯",
        kRule60,
        " INSERT  2 messages",
    };
    EXPECT_EQ(s.rows(), want);
    expect_look(s.at(2, 0), fg(kUserBlue, Modifier::Bold), "you");
    expect_look(s.at(2, 3), fg(kToolViolet, Modifier::Italic), "tool name");
    expect_look(s.at(2, 4), SpanStyle::foreground(NamedColor::White), "tool output");
    expect_look(s.at(21, 4), fg(kFrameGrey), "expand hint");
    expect_look(s.at(2, 6), fg(kAccentRed, Modifier::Bold), "ivra");
    expect_look(s.at(2, 9), fg(markdown_colors::kInfoViolet, Modifier::Italic), "info body");
    // Column 9 of the footer row " INSERT  2 messages" is the count's digit.
    expect_look(s.at(9, 19), fg(kStatusBrown), "footer item");
}

TEST(TuiChatView, ExpandedToolCallListsPrettyJsonSortedByKey) {
    App app = conversation();
    app.show_tool_details = true;
    // Thirty-two rows leave 28 for messages, enough for the whole expanded conversation without
    // scrolling.
    const Screen s = draw(app, 60, 32);
    // Keys come out sorted (a before b) with two spaces of indent per level, each box is framed by
    // a titled top and ╰── with │ before each line, and the hint turns to collapse.
    const std::vector<std::string> want = {
        "  you",
        "  list my workspaces",
        "",
        "  ⚙ list_workspaces",
        "  ╭─ arguments ─",
        "  │ {",
        "  │   \"a\": [",
        "  │     true,",
        "  │     null",
        "  │   ],",
        "  │   \"b\": 1",
        "  │ }",
        "  ╰──",
        "  ╭─ output ─",
        "  │ [",
        "  │   {",
        "  │     \"id\": \"w1\"",
        "  │   }",
        "  │ ]",
        "  ╰──",
        "  Ctrl+o to collapse",
        "",
        "  ivra",
        "  You have one workspace: `w1`.",
        "",
        "  Timestamps off",
    };
    const auto rows = s.rows();
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(want.size())), want);
    expect_look(s.at(2, 4), fg(kFrameGrey), "box top");
    expect_look(s.at(4, 6), SpanStyle::foreground(NamedColor::White), "box line");
}

TEST(TuiChatView, ToolTextsThatAreNotJsonShowUnchangedAndLongOutputIsCut) {
    const std::string hundred(100, 'x');
    // The cases show: a collapsed output longer than 80 characters keeps its first 80 and adds
    // "..."; text that does not parse as JSON is split at line ends with the \r dropped; empty
    // arguments give no arguments box; white space after JSON still lets it parse; and JSON nested
    // beyond what is pretty-printed shows as its raw text.
    struct Case {
        const char* name;
        ToolCallInfo tool;
        bool details;
        std::vector<std::string> want;
    } cases[] = {
        {"collapsed, 100 characters", {"t", "", hundred}, false,
         {"  ⚙ t", "  → " + std::string(80, 'x') + "...  Ctrl+o to expand"}},
        {"not JSON, CRLF lines", {"t", "a: 1\r\nb: 2", "plain"}, true,
         {"  ⚙ t", "  ╭─ arguments ─", "  │ a: 1", "  │ b: 2", "  ╰──", "  ╭─ output ─", "  │ plain", "  ╰──",
          "  Ctrl+o to collapse"}},
        {"JSON with trailing white space, empty arguments", {"t", "", "[1] \t\r\n"}, true,
         {"  ⚙ t", "  ╭─ output ─", "  │ [", "  │   1", "  │ ]", "  ╰──", "  Ctrl+o to collapse"}},
        {"nested past what is pretty-printed", {"t", "", std::string(300, '[') + std::string(300, ']')}, true,
         {"  ⚙ t", "  ╭─ output ─", "  │ " + std::string(300, '[') + std::string(300, ']'), "  ╰──",
          "  Ctrl+o to collapse"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // tool_call_lines takes no width, so nothing is wrapped and the 600-character line stays
        // whole; plain_text drops the styles.
        for (const auto& l : tool_call_lines(c.tool, c.details)) got.push_back(l.plain_text());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(TuiChatView, RawMarkdownShowsTheSource) {
    App app;
    app.raw_markdown = true;
    app.messages.push_back(message(ChatRole::Ivra, "# Title\n**bold** and `code`"));
    const Screen s = draw(app, 40, 10);
    EXPECT_EQ(s.row(0), "  ivra");
    EXPECT_EQ(s.row(1), "  # Title");
    EXPECT_EQ(s.row(2), "  **bold** and `code`");
    // Column 4 of "  # Title" is the T, which has a blank cell's colours and no modifiers, so the
    // heading is not styled.
    expect_look(s.at(4, 1), SpanStyle{}, "raw text has no Markdown styling");
}

TEST(TuiChatView, NoticesKeepTheirLines) {
    App app;
    app.messages.push_back(message(ChatRole::Info, "Commands:\n  /emacs        Switch\n  /vim          *Vi*\n\nKeys:"));
    const Screen s = draw(app, 40, 12);
    // Leading spaces, the blank line and the asterisks of *Vi* all survive, so notice text is not
    // read as Markdown.
    const std::vector<std::string> want = {"  Commands:", "    /emacs        Switch", "    /vim          *Vi*", "",
                                           "  Keys:"};
    const auto rows = s.rows();
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), want);
    expect_look(s.at(2, 0), fg(markdown_colors::kInfoViolet, Modifier::Italic), "notice");
}

TEST(TuiChatView, StreamingStatusLine) {
    // Spinner frame 2 draws ⠹. Until text arrives the status stands alone; once some is revealed
    // the status goes unless a tool runs, whose name then follows on its own row; stopping
    // replaces the tool's status and turns the footer's mode into STOPPING.
    struct Case {
        const char* name;
        bool stopping;
        std::optional<ActiveTool> tool;
        std::string revealed;
        std::vector<std::string> tail;  // the rows after "  ivra"
    } cases[] = {
        {"waiting", false, std::nullopt, "", {"  ⠹ Elvoraing...", ""}},
        {"text arrived", false, std::nullopt, "Hello", {"  Hello", ""}},
        {"tool running", false, ActiveTool{"list_flows", "{}"}, "Hello", {"  Hello", "  ⠹ ⚙ list_flows...", ""}},
        {"tool, no text", false, ActiveTool{"list_flows", "{}"}, "", {"  ⠹ ⚙ list_flows...", ""}},
        {"stopping", true, ActiveTool{"list_flows", "{}"}, "", {"  ⠹ Stopping...", ""}},
    };
    for (const auto& c : cases) {
        App app;
        app.messages.push_back(message(ChatRole::User, "hi"));
        app.streaming = true;
        app.stopping = c.stopping;
        app.active_tool = c.tool;
        app.revealed_text = c.revealed;
        app.spinner_frame = 2;
        const Screen s = draw(app, 40, 14);
        // The reply's ivra label shows as soon as streaming starts, before any text.
        std::vector<std::string> want = {"  you", "  hi", "", "  ivra"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        const auto rows = s.rows();
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(want.size())), want)
            << c.name;
        EXPECT_FALSE(s.cursor) << c.name;
        expect_look(s.at(0, 10), fg(kFrameGrey), "separator while streaming");
        // Row 13 is the footer of the 14-row frame; the streamed reply lives in revealed_text, not
        // in messages, so the count stays at 1.
        EXPECT_EQ(s.row(13), c.stopping ? " STOPPING  1 messages" : " INSERT  1 messages") << c.name;
    }
}

TEST(TuiChatView, StatusLineStyleAndNormalModeColours) {
    App app;
    app.streaming = true;
    app.key_mode = KeyMode::ViNormal;
    const Screen s = draw(app, 40, 10);
    EXPECT_EQ(s.row(0), "  ivra");
    // With spinner_frame left unset the spinner draws ⠋, and the reply's label and status appear
    // even with no messages in the list.
    EXPECT_EQ(s.row(1), "  ⠋ Elvoraing...");
    expect_look(s.at(2, 1), fg(kStatusBrown), "status");
    expect_look(s.at(0, 6), fg(kModeOrange), "separator in normal mode");
    // Ten rows put the input line at row 7; in Vi normal mode it leads with │ in place of ❯.
    EXPECT_EQ(s.row(7), " │");
    EXPECT_EQ(s.shape, term::CursorShape::SteadyBlock);
}

TEST(TuiChatView, TimestampsLabelEveryEntry) {
    App app;
    app.show_timestamps = true;
    app.messages.push_back(message(ChatRole::User, "hi", kNow));
    app.messages.push_back(message(ChatRole::Info, "note", {kNow.seconds - 3 * 3600, 0}));
    const Screen s = draw(app, 40, 12);
    // A label is followed by two spaces and the age; an Info entry has no label, so its age takes
    // a row of its own (row 3) above its text, after the blank row that ends the first entry.
    EXPECT_EQ(s.row(0), "  you  just now");
    EXPECT_EQ(s.row(3), "  3h ago");
    EXPECT_EQ(s.row(4), "  note");
    // Column 7 is the j of "just now", past "  you" and two spaces.
    expect_look(s.at(7, 0), fg(kTimeGrey), "time");
}

TEST(TuiChatView, InputWrapsAtNarrowWidthsWithTheCursor) {
    // At width 10 the prompt's three columns leave seven for text. A cursor past a full row moves
    // to an empty new row; a wide character that does not fit in what is left of a row moves whole
    // to the next; the area keeps at most 8 rows, scrolled so the cursor's row shows, and the ❯
    // goes with the first row when that scrolls away.
    struct Case {
        const char* name;
        std::u32string input;
        std::size_t cursor;
        std::vector<std::string> rows;  // the input area
        std::pair<int, int> at;         // cursor, relative to the input area's top
    } cases[] = {
        {"seven characters, cursor at the end", U"abcdefg", 7, {" ❯ abcdefg", ""}, {3, 1}},
        {"seven characters, cursor on the first", U"abcdefg", 0, {" ❯ abcdefg"}, {3, 0}},
        {"eight characters", U"abcdefgh", 8, {" ❯ abcdefg", "   h"}, {4, 1}},
        {"a line feed", U"ab\ncd", 1, {" ❯ ab", "   cd"}, {4, 0}},
        // The cursor stands on its character, on the row the character went to.
        {"cursor on the wrapped eighth character", U"abcdefgh", 7, {" ❯ abcdefg", "   h"}, {3, 1}},
        {"cursor on a wide character that wrapped", U"abcdef\u4f60", 6, {" ❯ abcdef", "   \u4f60"}, {3, 1}},
        {"more than 8 rows keeps 8, up to the cursor", U"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 20,
         {"   3", "   4", "   5", "   6", "   7", "   8", "   9", "   10"}, {5, 7}},
        {"more than 8 rows, cursor at the top", U"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 0,
         {" ❯ 1", "   2", "   3", "   4", "   5", "   6", "   7", "   8"}, {3, 0}},
    };
    for (const auto& c : cases) {
        App app;
        app.input = c.input;
        // In the scrolled cases the 20 characters of "1\n2\n...\n10" (11 digits and 9 line feeds)
        // put cursor 20 after "10", at column 5 of the eighth shown row.
        app.cursor = c.cursor;
        const int height = 20;
        const Screen s = draw(app, 10, height);
        const int input_rows = static_cast<int>(c.rows.size());
        // Below the input are the second separator and the footer, so with two input rows in 20
        // the input starts at row 16 and the upper separator is row 15.
        const int top = height - 2 - input_rows;
        for (int r = 0; r < input_rows; ++r) EXPECT_EQ(s.row(top + r), c.rows[static_cast<std::size_t>(r)]) << c.name;
        EXPECT_EQ(s.row(top - 1), "──────────") << c.name;
        EXPECT_EQ(s.cursor, (std::pair{c.at.first, top + c.at.second})) << c.name;
    }
}

TEST(TuiChatView, InputAreaNarrowerThanFourColumnsStaysEmpty) {
    App app;
    app.input = U"abc";
    app.cursor = 3;
    const Screen s = draw(app, 3, 8);
    // With 8 rows the single input row is 8 - 2 - 1 = 5; at width 3 it stays blank and no cursor
    // is set though the input holds "abc".
    EXPECT_EQ(s.row(5), "");
    EXPECT_FALSE(s.cursor);
}

TEST(TuiChatView, PopupListsCompletionsAboveTheSeparator) {
    App app;
    app.messages.push_back(message(ChatRole::User, "hi"));
    app.input = U"/";
    app.cursor = 1;
    const Screen s = draw(app, 40, 14);  // 10 rows of messages
    // Ten candidates, eight shown; 15 columns wide ("/timestamps" + 4), one column in.
    const std::vector<std::string> want = {"  you", "  hi", "  /clear", "  /copy", "  /emacs", "  /exit",
                                           "  /help", "  /q", "  /quit", "  /timestamps"};
    const auto rows = s.rows();
    // Of the 10 message rows the popup fills the last eight, rows 2 to 9, so it rests on the
    // separator and only the first two message rows still show.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 10), want);
    expect_look(s.at(1, 2), [] {
        SpanStyle st = SpanStyle::foreground(NamedColor::White);
        st.bg = kPopupGrey;
        return st;
    }(), "candidate");
    expect_look(s.at(15, 2), [] {
        SpanStyle st;
        st.bg = kPopupGrey;
        return st;
    }(), "popup edge");
    // Columns 1 to 15 carry the popup's grey background: at column 15 it is the only style, and
    // column 16 already has a blank cell's look.
    expect_look(s.at(16, 2), SpanStyle{}, "right of the popup");

    // "/vi" leaves one candidate, /vim, drawn on the row just above the separator; with
    // completion_index 0 it is selected, bold white on the accent red.
    app.input = U"/vi";
    app.completion_index = 0;
    const Screen selected = draw(app, 40, 14);
    EXPECT_EQ(selected.row(9), "  /vim");
    SpanStyle st = SpanStyle::foreground(NamedColor::White, Modifier::Bold);
    st.bg = kAccentRed;
    expect_look(selected.at(2, 9), st, "selected candidate");
}

// In a short frame the popup shrinks to the rows of the messages: the
// separators and the input line stay in view.
TEST(TuiChatView, PopupShrinksAboveTheSeparatorInShortFrames) {
    App app;
    app.messages.push_back(message(ChatRole::User, "hi"));
    app.input = U"/";
    app.cursor = 1;
    const std::vector<std::string> candidates = {"  /clear", "  /copy", "  /emacs", "  /exit",
                                                 "  /help", "  /q", "  /quit", "  /timestamps"};
    // From 5 to 12 rows the message area runs from 1 to 8 rows, so the popup shows between one and
    // all eight of its candidates.
    for (int height = 5; height <= 12; ++height) {
        const Screen s = draw(app, 40, height);
        const int separator = height - 4;  // one input row, the lower separator, the footer
        const auto rows = s.rows();
        EXPECT_EQ(s.row(separator), std::string(kRule60.substr(0, 40 * 3))) << height << " rows";
        EXPECT_EQ(s.row(separator + 1), " ❯ /") << height << " rows";
        EXPECT_EQ(s.row(separator + 2), std::string(kRule60.substr(0, 40 * 3))) << height << " rows";
        EXPECT_EQ(s.cursor, (std::pair{4, separator + 1})) << height << " rows";
        // The popup's columns (the scrollbar of the messages stays right of it).
        std::vector<std::string> popup;
        for (int y = 0; y < separator; ++y) {
            // Only columns 0 to 15, which hold the popup, are kept, so the messages' scrollbar in
            // the last column is not compared.
            std::string r = rows[static_cast<std::size_t>(y)].substr(0, 16);
            popup.push_back(r.erase(r.find_last_not_of(' ') + 1));
        }
        // The popup keeps its top candidates and rests on the separator: at 5 rows the one message
        // row shows /clear, at 12 all eight candidates fill rows 0 to 7.
        const std::size_t shown = std::min<std::size_t>(8, static_cast<std::size_t>(separator));
        EXPECT_EQ(std::vector<std::string>(popup.end() - static_cast<int>(shown), popup.end()),
                  std::vector<std::string>(candidates.begin(), candidates.begin() + static_cast<int>(shown)))
            << height << " rows";
    }
}

TEST(TuiChatView, FooterDropsWholeItemsThatDoNotFit) {
    App app;
    app.context_label = "workspace:analytics";
    app.provider_name = "acme";
    app.model_name = "m-large";
    app.thread_id = "0123456789abcdef";
    app.messages.push_back(message(ChatRole::User, "hi"));
    // The thread id is cut to its first 12 characters; items are set apart by three spaces, the
    // mode by two.
    const std::string full =
        " INSERT  workspace:analytics   provider:acme   model:m-large   thread:0123456789ab   1 messages";
    // Each item needs one free column after it: at width 30, " INSERT  workspace:analytics" takes
    // 28 columns plus 1, while adding "   provider:acme" would need 44; at 8 the mode's 7 columns
    // plus 1 fit, at 6 even the mode is dropped.
    struct Case {
        int width;
        std::string want;
    } cases[] = {
        {120, full},
        {static_cast<int>(full.size()) + 1, full},  // the last item's trailing space included
        {static_cast<int>(full.size()), " INSERT  workspace:analytics   provider:acme   model:m-large   thread:0123456789ab"},
        {30, " INSERT  workspace:analytics"},
        {8, " INSERT"},
        {6, ""},
    };
    // full.size() counts bytes, equal to columns here since every footer item is ASCII.
    for (const auto& c : cases) {
        const Screen s = draw(app, c.width, 10);
        EXPECT_EQ(s.row(9), c.want) << c.width;
    }
}

TEST(TuiChatView, ScrollOffsetIsClampedAndTheScrollbarFollows) {
    App app;
    std::string body;
    for (int i = 1; i <= 97; ++i) body += "line " + std::to_string(i) + "\n";
    app.raw_markdown = true;
    app.messages.push_back(message(ChatRole::Ivra, body));  // 1 + 97 + the final empty line: 99 rows
    app.messages.push_back(message(ChatRole::Info, ""));    // adds the empty line before it: 100
    struct Case {
        std::uint64_t offset;
        std::string first, last;
        int thumb_row;  // a row inside the thumb
    } cases[] = {
        {0, "  line 80", "", 18},
        {80, "  ivra", "  line 19", 1},
        {1000, "  ivra", "  line 19", 1},
    };
    for (const auto& c : cases) {
        app.scroll_offset = c.offset;
        const Screen s = draw(app, 30, 24);  // 20 rows of messages
        std::string first = s.row(0), last = s.row(19);
        // Trailing spaces and scrollbar glyphs are cut so only the message text is compared.
        first.erase(first.find_last_not_of(" ▲▼║█") + 1);
        last.erase(last.find_last_not_of(" ▲▼║█") + 1);
        EXPECT_EQ(first, c.first) << c.offset;
        EXPECT_EQ(last, c.last) << c.offset;
        // The scrollbar takes the last column, 29, with arrows on the first and last message rows
        // and the thumb at the bottom (row 18) at offset 0 and at the top (row 1) once scrolled to
        // the start.
        EXPECT_EQ(s.at(29, 0).symbol, "▲");
        EXPECT_EQ(s.at(29, 19).symbol, "▼");
        EXPECT_EQ(s.at(29, c.thumb_row).symbol, "█") << c.offset;
        expect_look(s.at(29, 5), fg(kFrameGrey), "scrollbar");
    }
    EXPECT_EQ(app.scroll_offset, 1000u);  // drawing leaves the state alone
}

TEST(TuiChatView, NoScrollbarWhenEverythingFits) {
    App app;
    app.messages.push_back(message(ChatRole::User, "hi"));
    const Screen s = draw(app, 30, 10);
    // Ten rows leave six message rows; with one short message the last column of each stays blank.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(s.at(29, y).symbol, " ");
}

TEST(TuiChatView, HeldLinesDrawTheSameScreenAsFreshOnes) {
    App app = conversation();
    app.messages.push_back(message(ChatRole::Ivra, "| a | b |\n|---|:-:|\n| 中文 | x |\n\n```python\nx = 1\n```"));
    RenderedLinesCache cache;
    (void)draw(app, 60, 30, &cache);
    // One entry per message: the four of the conversation and the table reply.
    EXPECT_EQ(cache.size(), 5u);
    // The same cache across a change of width, of flags and of a message.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) app.show_tool_details = true;
        if (round == 2) app.messages[2].text = "Changed.";
        // Each round draws at 60 and then 23 columns, so after every change the same held entries
        // are drawn at both widths.
        for (int width : {60, 23}) {
            const Screen held = draw(app, width, 30, &cache);
            const Screen fresh = draw(app, width, 30);
            EXPECT_EQ(held.rows(), fresh.rows()) << round << " " << width;
            // ASSERT stops at the first cell that differs, so a mismatch reports one cell rather
            // than a screen of them.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < width; ++x) ASSERT_EQ(held.at(x, y), fresh.at(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(cache.size(), 5u);  // the entries no frame used are gone
    app.messages.clear();
    (void)draw(app, 60, 30, &cache);
    EXPECT_EQ(cache.size(), 0u);
}

// A chat that repeats a reply or a tool call renders and wraps it once: its
// messages share their rows, and each still shows what a fresh view draws,
// also after one of them changed or went.
TEST(TuiChatView, MessagesOfTheSameTextsShareTheirRows) {
    const std::string reply = "To list them:\n\n```python\nfor run in runs:\n    print(run)  # one a line\n```";
    auto tool = [] { return tool_message("list_flow_runs", R"({"workspace": "w"})", "[]"); };
    App app, distinct;
    // app gets 20 distinct prompts, each followed by the same reply and the same tool call, 60
    // messages; distinct gets the 20 prompts but the reply and the tool call only once.
    for (int i = 0; i < 20; ++i) {
        for (App* a : {&app, &distinct}) a->messages.push_back(message(ChatRole::User, "prompt " + std::to_string(i)));
        app.messages.push_back(message(ChatRole::Ivra, reply));
        app.messages.push_back(tool());
    }
    distinct.messages.push_back(message(ChatRole::Ivra, reply));
    distinct.messages.push_back(tool());
    RenderedLinesCache cache, once;
    (void)draw(app, 60, 30, &cache);
    (void)draw(distinct, 60, 30, &once);
    // Twenty-two entries, one per distinct text: the 20 prompts, the reply and the tool call; and
    // no more lines were wrapped than for the chat that holds each once.
    EXPECT_EQ(cache.size(), 22u);
    EXPECT_EQ(cache.lines_wrapped(), once.lines_wrapped());

    app.show_tool_details = true;
    auto same_as_fresh = [&](const char* what) {
        // Offsets 0, 40 and one million (held to the top), at 60, 23 and 60 again, so a width is
        // drawn again after another one came between.
        for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{1'000'000}})
            for (const int width : {60, 23, 60}) {
                app.scroll_offset = offset;
                const Screen held = draw(app, width, 30, &cache), fresh = draw(app, width, 30);
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(held.at(x, y), fresh.at(x, y))
                            << what << ", width " << width << ", offset " << offset << ", cell " << x << "," << y;
            }
    };
    same_as_fresh("all the same");
    app.messages[1].text = "Changed.";
    same_as_fresh("one changed");
    // The changed reply adds one entry, 23 in all, and the old reply stays in use by the other 19.
    EXPECT_EQ(cache.size(), 23u);
    app.messages.resize(3);  // the changed reply and the first tool call stay
    same_as_fresh("cut short");
    // Three messages remain: prompt 0, the changed reply and one tool call, so three entries.
    EXPECT_EQ(cache.size(), 3u);
    app.messages.clear();
    (void)draw(app, 60, 30, &cache);
    EXPECT_EQ(cache.size(), 0u);
}

// A reply of one long paragraph is wrapped when it first shows at a width,
// not on every frame: typing or scrolling only copies the rows that show.
TEST(TuiChatView, LongReplyIsWrappedOncePerWidth) {
    std::string paragraph;
    // Words are added until the text reaches 200,000 bytes, one paragraph with no line break.
    for (int i = 0; paragraph.size() < 200'000; ++i) paragraph += "word" + std::to_string(i % 1000) + " ";
    App app;
    app.messages.push_back(message(ChatRole::Ivra, paragraph));
    RenderedLinesCache cache;

    // The rows the view must show: the label, the body and the final empty
    // line, wrapped here on their own.
    auto reference = [&](int width) {
        std::vector<StyledLine> lines{StyledLine("  ivra")};
        for (auto& l : render_markdown(paragraph, ChatRole::Ivra, false)) lines.push_back(std::move(l));
        lines.emplace_back();
        return term::wrap_lines(lines, width);
    };

    for (const int width : {40, 57}) {
        const auto rows = reference(width);
        (void)draw(app, width, 24, &cache);
        // The count after the first draw at this width; the scrolls and keys below must leave it
        // unchanged.
        const std::size_t wrapped = cache.lines_wrapped();
        for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, rows.size() / 2, rows.size()}) {
            app.scroll_offset = offset;
            // One more character each time, which still fits on the one input row, so every draw
            // keeps 20 message rows.
            app.input.push_back(U'k');
            app.cursor = app.input.size();
            const Screen s = draw(app, width, 24, &cache);
            EXPECT_EQ(cache.lines_wrapped(), wrapped) << "wrapped again at " << width << ", offset " << offset;
            const std::size_t max_scroll = rows.size() - 20;
            // The offset counts rows up from the bottom and is held to max_scroll: at offset 0 top
            // is max_scroll, the last 20 rows, and at rows.size() it is 0, the first rows.
            const std::size_t top = max_scroll - std::min<std::size_t>(offset, max_scroll);
            for (int y = 0; y < 20; ++y) {
                term::Buffer want({0, 0, width, 1});
                // The reference row is cut at width - 1 columns and only that prefix is compared,
                // leaving out the last column, where the scrollbar is drawn.
                want.set_line(0, 0, rows[top + static_cast<std::size_t>(y)], width - 1);
                std::string want_text = want.row_text(0).substr(0, static_cast<std::size_t>(width - 1));
                EXPECT_EQ(s.buffer.row_text(y).substr(0, want_text.size()), want_text)
                    << "row " << y << " at width " << width << ", offset " << offset;
            }
        }
    }
}

TEST(TuiRelativeTime, AgesInMinutesAndHours) {
    // Under a minute reads "just now", under an hour whole minutes, then whole hours with no
    // larger unit (25h); a timestamp in the future also reads "just now".
    struct Case {
        std::int64_t seconds_ago;
        const char* want;
    } cases[] = {
        {0, "just now"},  {59, "just now"}, {60, "1m ago"},   {3599, "59m ago"},
        {3600, "1h ago"}, {25 * 3600, "25h ago"}, {-30, "just now"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relative_time({kNow.seconds - c.seconds_ago, kNow.nanos}, kNow), c.want) << c.seconds_ago;
    }
    // 60 seconds less half a nanosecond-step is still under a minute.
    EXPECT_EQ(relative_time({kNow.seconds - 60, kNow.nanos + 1}, kNow), "just now");
    // The age from INT64_MIN is taken in unsigned 64 bits, where kNow.seconds - INT64_MIN fits
    // without overflow, and is shown in whole hours.
    EXPECT_EQ(relative_time({INT64_MIN, 0}, kNow), std::to_string((static_cast<std::uint64_t>(kNow.seconds) -
                                                                   static_cast<std::uint64_t>(INT64_MIN)) / 3600) + "h ago");
}

// The time each text holds until: the next minute's or hour's change of the
// message's age, exact to the nanosecond; none past the clock's end.
TEST(TuiRelativeTime, TheTextHoldsUntilTheNextChange) {
    // Worked cases: age 61 reads "1m ago" until age 120, 59 s on; 3599 turns to "1h ago" in 1 s;
    // 25 h + 5 s changes when the age reaches 26 h, in 3595 s; a timestamp 30 s ahead reads "just
    // now" until its age is 60, 90 s on.
    struct Case {
        std::int64_t seconds_ago;
        std::int64_t changes_after;  // seconds from now
    } cases[] = {
        {0, 60}, {59, 1}, {60, 60}, {61, 59}, {3599, 1}, {3600, 3600}, {25 * 3600 + 5, 3595}, {-30, 90},
    };
    for (const auto& c : cases) {
        const WallTime timestamp{kNow.seconds - c.seconds_ago, kNow.nanos};
        const auto at = relative_time_changes_at(timestamp, kNow);
        ASSERT_TRUE(at) << c.seconds_ago;
        EXPECT_EQ(*at, (WallTime{kNow.seconds + c.changes_after, kNow.nanos})) << c.seconds_ago;
        // One second before the returned time the text is still the present one, and at it the
        // text differs, so the change falls in that last second.
        EXPECT_EQ(relative_time(timestamp, {at->seconds - 1, at->nanos}), relative_time(timestamp, kNow));
        EXPECT_NE(relative_time(timestamp, *at), relative_time(timestamp, kNow)) << c.seconds_ago;
    }
    // An age of 5 s would change at age 60, INT64_MAX + 50 s, past the clock's end, so no time is
    // given.
    EXPECT_FALSE(relative_time_changes_at({INT64_MAX - 10, 0}, {INT64_MAX - 5, 0}));
    // From INT64_MIN a change time still exists while now is far from the clock's end; with now at
    // INT64_MAX there is none.
    EXPECT_TRUE(relative_time_changes_at({INT64_MIN, 0}, kNow));
    EXPECT_FALSE(relative_time_changes_at({INT64_MIN, 0}, {INT64_MAX, 0}));
}

// Alternating prompts and replies, each long enough to wrap and with bold Markdown, made one
// second apart from 5,000 s before kNow; message i is 5000 - i seconds old.
App many_messages(int count) {
    App app;
    for (int i = 0; i < count; ++i) {
        app.messages.push_back(message(i % 2 == 0 ? ChatRole::User : ChatRole::Ivra,
                                       "message " + std::to_string(i) + " with **some** words to wrap at the width",
                                       {kNow.seconds - 5000 + i, 0}));
    }
    return app;
}

// Once a long chat is drawn, a key, a scroll or a spinner step reads none of
// its messages again: they keep their rows' counts, and only the rows on
// screen are drawn. What shows is what a fresh view draws.
TEST(TuiChatView, AFrameReadsNoMessageUnlessItsTimeOrWidthChanged) {
    App app = many_messages(3000);
    app.show_timestamps = true;
    RenderedLinesCache cache;
    (void)draw(app, 60, 30, &cache);
    // Reads during the first draw: at least one per message, 3000.
    const std::size_t read = cache.messages_read();
    EXPECT_GE(read, 3000u);

    // Each step changes only what is not a message, the input, the scroll offset or the streaming
    // state, and is applied on top of the steps before it.
    struct Step {
        const char* name;
        void (*change)(App&);
    } steps[] = {
        {"a key", [](App& a) { a.input.push_back(U'k'), a.cursor = a.input.size(); }},
        {"another key", [](App& a) { a.input.push_back(U'x'), a.cursor = a.input.size(); }},
        {"a scroll", [](App& a) { a.scroll_offset += 7; }},
        {"a scroll to the top", [](App& a) { a.scroll_offset = 1'000'000; }},
        {"a reply streams", [](App& a) { a.streaming = true, a.revealed_text = "so far"; }},
    };
    for (const Step& step : steps) {
        step.change(app);
        const Screen held = draw(app, 60, 30, &cache);
        // No step reads a message again, and the held rows still match a fresh draw.
        EXPECT_EQ(cache.messages_read(), read) << step.name;
        EXPECT_EQ(held.rows(), draw(app, 60, 30).rows()) << step.name;
    }
    // A minute later the times on screen ("33m ago" at the end) read
    // differently; their labels still take the rows they took.
    app.scroll_offset = 0;
    (void)draw(app, 60, 30, &cache);
    const WallTime later{kNow.seconds + 60, kNow.nanos};
    // Sixty seconds on, the newest message's age goes from 2001 s, 33m, to 2061 s, 34m, so the
    // screen differs from kNow's while no message is read.
    const Screen held = draw(app, 60, 30, &cache, later);
    EXPECT_EQ(held.rows(), draw(app, 60, 30, nullptr, later).rows());
    EXPECT_NE(held.rows(), draw(app, 60, 30, nullptr, kNow).rows());
    EXPECT_EQ(cache.messages_read(), read);
    // At a width where a label fills its row, a time's change may wrap it.
    for (const WallTime at : {kNow, later, WallTime{kNow.seconds + 3600, 0}}) {
        // The newest label "  ivra  33m ago" takes 15 columns and "  ivra  1h ago" an hour later
        // 14, so at width 14 a label's row count can change with its age alone.
        EXPECT_EQ(draw(app, 14, 30, &cache, at).rows(), draw(app, 14, 30, nullptr, at).rows());
    }
}

// The frame tells when the first time on screen changes: the messages out
// of view do not count, and without timestamps nothing does.
TEST(TuiChatView, TheFrameTellsWhenATimeOnScreenChanges) {
    // Made a second apart, 5,000 s ago and after; the last 20, all that
    // shows, 4,901 s ago: "1h ago" until 7,200 s, while the first, out of
    // view, changes at 7,200 s of its own age, 99 s sooner.
    App app = many_messages(100);
    for (std::size_t i = 80; i < 100; ++i) app.messages[i].timestamp = {kNow.seconds - 4901, 0};
    // A notice 30 s old reads "just now" and, being last, is on screen; it changes first, at kNow
    // + 30.
    app.messages.push_back(message(ChatRole::Info, "done", {kNow.seconds - 30, 0}));
    RenderedLinesCache cache;
    auto frame = [&] {
        term::Buffer buffer({0, 0, 60, 30});
        term::Frame f(buffer);
        return draw_chat_with(app, f, cache, kNow);
    };
    EXPECT_FALSE(frame().times_change_at) << "timestamps off";
    app.show_timestamps = true;
    EXPECT_EQ(frame().times_change_at, (WallTime{kNow.seconds + 30, 0})) << "\"done\" reads \"1m ago\"";
    app.messages.pop_back();
    // With the notice gone the shown messages are 4901 s old and read "1h ago" until age 7200,
    // 2299 s after kNow; message 0 would change at 2200 s but is out of view.
    EXPECT_EQ(frame().times_change_at, (WallTime{kNow.seconds - 4901 + 7200, 0}));
}

// Messages appended one by one (the list's storage moves), a cleared list
// filled again, widths and flags changed: the kept slots draw what a fresh
// view draws.
TEST(TuiChatView, KeptMessagesFollowTheList) {
    App app;
    RenderedLinesCache cache;
    // Compares held and fresh rows after each change; the held cache carries over from one call to
    // the next.
    auto same = [&](int width, const std::string& where) {
        const Screen held = draw(app, width, 24, &cache);
        const Screen fresh = draw(app, width, 24);
        EXPECT_EQ(held.rows(), fresh.rows()) << where;
    };
    // Texts repeat with i % 7 while roles follow i % 3, so equal texts also meet under different
    // roles.
    for (int i = 0; i < 40; ++i) {
        app.messages.push_back(message(i % 3 == 0 ? ChatRole::Info : ChatRole::User, "short " + std::to_string(i % 7)));
        same(50, "appended " + std::to_string(i));
    }
    app.messages.clear();
    same(50, "cleared");
    for (int i = 0; i < 10; ++i) {
        app.messages.push_back(message(ChatRole::Ivra, "other " + std::to_string(i % 7)));
        app.messages.push_back(tool_message("t" + std::to_string(i), "{}", "out"));
    }
    same(50, "filled again");
    app.show_tool_details = true;
    same(50, "tool details");
    app.show_timestamps = true;
    same(31, "narrower, with times");
    app.raw_markdown = true;
    same(31, "raw");
    app.messages.resize(3);
    same(31, "cut to three");
}

// A megabyte in the input: each key lays out a few rows of it, and the box
// shows what a fresh view shows.
TEST(TuiChatView, AKeyInALongInputLaysOutOnlyTheRowsAroundIt) {
    App app;
    while (app.input.size() < 1'000'000) app.input += U"pasted words \u4f60 ";
    // The input passes a million characters, each chunk holding a two-column character, and the
    // cursor starts at its end.
    app.cursor = app.input.size();
    RenderedLinesCache cache;
    (void)draw(app, 80, 24, &cache);
    // The cursor goes to the end, near the start and to the middle; each place is drawn once
    // before the count is taken, so moving the cursor is not charged to the key.
    for (const std::size_t at : {app.input.size(), std::size_t{3}, app.input.size() / 2}) {
        app.cursor = at;
        (void)draw(app, 80, 24, &cache);
        const std::size_t before = cache.input_layout().chars_laid_out();
        app.input.insert(app.cursor, 1, U'k');
        ++app.cursor;
        const Screen held = draw(app, 80, 24, &cache);
        // One key may lay out fewer than 20,000 characters, against more than a million in the
        // input.
        EXPECT_LT(cache.input_layout().chars_laid_out() - before, 20'000u) << at;
        const Screen fresh = draw(app, 80, 24);
        EXPECT_EQ(held.rows(), fresh.rows()) << at;
        EXPECT_EQ(held.cursor, fresh.cursor) << at;
    }
}

}  // namespace
}  // namespace elvora::tui
