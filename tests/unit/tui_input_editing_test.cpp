// Editing the input line: the three key tables, word motions, history
// browsing, Tab completion, Enter and the slash commands.

#include <gtest/gtest.h>

#include "tui/chat/code_points.hpp"
#include "tui/chat/history_file.hpp"
#include "tui/chat/input_editing.hpp"
#include "tui/chat/slash_commands.hpp"
#include "tui_chat_test_support.hpp"

namespace elvora::testing {
namespace {

using term::Key;
using term::KeyEvent;
using term::KeyModifiers;
using tui::KeyMode;
constexpr auto None = KeyModifiers::None;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Alt = KeyModifiers::Alt;
constexpr auto Ctrl = KeyModifiers::Control;

KeyEvent ch(char32_t c, KeyModifiers m = None) { return KeyEvent::character(c, m); }
KeyEvent key(Key k, KeyModifiers m = None) { return KeyEvent::of(k, m); }

// The input with "|" at the cursor.
std::string shown(const tui::App& app) {
    // The cursor is a code-point index into the u32string input. The marker is inserted there
    // before the text is converted back to UTF-8.
    std::u32string s = app.input;
    s.insert(app.cursor, U"|");
    return tui::to_utf8(s);
}

// Sets input and cursor from a text with "|" at the cursor.
void set_input(tui::App& app, std::string_view marked) {
    // The marker is searched for among code points, so the cursor stays a code-point index even
    // when multi-byte characters come before it.
    std::u32string chars = tui::to_code_points(marked);
    const auto at = chars.find(U'|');
    chars.erase(at, 1);
    app.input = chars;
    app.cursor = at;
}

// Gives the key mode and marked input before the keys, and the marked input and mode expected
// after them.
struct EditCase {
    const char* name;
    KeyMode mode;
    const char* before;
    std::vector<KeyEvent> keys;
    const char* after;
    KeyMode mode_after;
};

class InputEditingTest : public ::testing::Test {
protected:
    // Sends each key through handle_key with the fake services, one at a time and in order.
    void type(const std::vector<KeyEvent>& keys) {
        for (const auto& k : keys) tui::handle_key(app_, k, services_);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : app_.messages) out.push_back(m.text);
        return out;
    }
    // Replaces the input but leaves the cursor where it was before pressing Enter; the tests below
    // only look at what Enter does with the input.
    void enter(std::string_view text) {
        app_.input = tui::to_code_points(text);
        type({key(Key::Enter)});
    }

    tui::App app_;
    // A fake services object that records saved history lines, copied text and a fake clock, and
    // can be given a clipboard error to return.
    FakeChatServices services_;
};

TEST_F(InputEditingTest, KeyTablesEditAndMove) {
    // Some cases need explaining. Esc from Vi insert steps the cursor back one unless it is
    // already at 0. Ctrl+W deletes the word before the cursor together with the spaces after that
    // word. In normal mode, w lands on "two" at 4 and e then moves to that word's end at 6. x on
    // the last character leaves the cursor on the new last character. Keys with Alt or Ctrl that
    // have no binding change nothing.
    const std::vector<EditCase> cases = {
        // Emacs and Vi insert share a table.
        {"insert", KeyMode::Emacs, "ac|", {ch(U'b'), ch(U'D', Shift)}, "acbD|", KeyMode::Emacs},
        {"alt char ignored", KeyMode::Emacs, "a|", {ch(U'b', Alt), ch(U'x', Ctrl)}, "a|", KeyMode::Emacs},
        {"newline", KeyMode::ViInsert, "a|b", {key(Key::Enter, Shift), key(Key::Enter, Alt)}, "a\n\n|b", KeyMode::ViInsert},
        {"ctrl+shift enter", KeyMode::ViInsert, "a|", {key(Key::Enter, Shift | Ctrl)}, "a|", KeyMode::ViInsert},
        {"backspace", KeyMode::Emacs, "ab|c", {key(Key::Backspace), key(Key::Backspace), key(Key::Backspace)}, "|c", KeyMode::Emacs},
        {"delete", KeyMode::Emacs, "a|bc", {key(Key::Delete)}, "a|c", KeyMode::Emacs},
        {"delete at end", KeyMode::Emacs, "ab|", {key(Key::Delete)}, "ab|", KeyMode::Emacs},
        {"left right", KeyMode::Emacs, "|ab", {key(Key::Left), key(Key::Right), key(Key::Right), key(Key::Right), key(Key::Right)}, "ab|", KeyMode::Emacs},
        {"home end", KeyMode::Emacs, "a|b", {key(Key::Home)}, "|ab", KeyMode::Emacs},
        {"ctrl a e", KeyMode::Emacs, "a|b", {ch(U'a', Ctrl), ch(U'e', Ctrl)}, "ab|", KeyMode::Emacs},
        {"alt words", KeyMode::Emacs, "one two| three", {key(Key::Left, Alt), key(Key::Left, Alt)}, "|one two three", KeyMode::Emacs},
        {"alt right", KeyMode::Emacs, "|one  two", {key(Key::Right, Alt)}, "one  |two", KeyMode::Emacs},
        {"ctrl k", KeyMode::Emacs, "ab|cd", {ch(U'k', Ctrl)}, "ab|", KeyMode::Emacs},
        {"ctrl u", KeyMode::Emacs, "ab|cd", {ch(U'u', Ctrl)}, "|cd", KeyMode::Emacs},
        {"ctrl w", KeyMode::Emacs, "say hello  |x", {ch(U'w', Ctrl)}, "say |x", KeyMode::Emacs},
        {"esc in emacs", KeyMode::Emacs, "ab|", {key(Key::Esc)}, "ab|", KeyMode::Emacs},
        {"esc to normal", KeyMode::ViInsert, "ab|", {key(Key::Esc)}, "a|b", KeyMode::ViNormal},
        {"esc at start", KeyMode::ViInsert, "|ab", {key(Key::Esc)}, "|ab", KeyMode::ViNormal},
        // Vi normal.
        {"h l", KeyMode::ViNormal, "a|bc", {ch(U'l'), ch(U'l'), ch(U'l')}, "ab|c", KeyMode::ViNormal},
        {"h at start", KeyMode::ViNormal, "|ab", {ch(U'h'), key(Key::Left)}, "|ab", KeyMode::ViNormal},
        {"l on empty", KeyMode::ViNormal, "|", {ch(U'l')}, "|", KeyMode::ViNormal},
        {"0 and $", KeyMode::ViNormal, "a|bc", {ch(U'$', Shift)}, "ab|c", KeyMode::ViNormal},
        {"$ without shift", KeyMode::ViNormal, "|abc", {ch(U'$')}, "ab|c", KeyMode::ViNormal},
        {"0", KeyMode::ViNormal, "ab|c", {ch(U'0')}, "|abc", KeyMode::ViNormal},
        {"w b e", KeyMode::ViNormal, "|one two three", {ch(U'w'), ch(U'e')}, "one tw|o three", KeyMode::ViNormal},
        {"b", KeyMode::ViNormal, "one two |three", {ch(U'b')}, "one |two three", KeyMode::ViNormal},
        {"i", KeyMode::ViNormal, "a|b", {ch(U'i')}, "a|b", KeyMode::ViInsert},
        {"a", KeyMode::ViNormal, "a|b", {ch(U'a')}, "ab|", KeyMode::ViInsert},
        {"a at end", KeyMode::ViNormal, "ab|", {ch(U'a')}, "ab|", KeyMode::ViInsert},
        {"I", KeyMode::ViNormal, "a|b", {ch(U'I', Shift)}, "|ab", KeyMode::ViInsert},
        {"A without shift", KeyMode::ViNormal, "a|b", {ch(U'A')}, "ab|", KeyMode::ViInsert},
        {"x", KeyMode::ViNormal, "a|bc", {ch(U'x')}, "a|c", KeyMode::ViNormal},
        {"x on last", KeyMode::ViNormal, "ab|c", {ch(U'x')}, "a|b", KeyMode::ViNormal},
        {"x on empty", KeyMode::ViNormal, "|", {ch(U'x')}, "|", KeyMode::ViNormal},
        {"dd", KeyMode::ViNormal, "ab|c", {ch(U'd'), ch(U'd')}, "|", KeyMode::ViNormal},
        {"d then other", KeyMode::ViNormal, "ab|c", {ch(U'd'), ch(U'h'), ch(U'h')}, "a|bc", KeyMode::ViNormal},
        {"yy p", KeyMode::ViNormal, "a|b", {ch(U'y'), ch(U'y'), ch(U'p')}, "aba|b", KeyMode::ViNormal},
        {"yy P", KeyMode::ViNormal, "a|b", {ch(U'y'), ch(U'y'), ch(U'P', Shift)}, "aa|bb", KeyMode::ViNormal},
        {"dd p on empty", KeyMode::ViNormal, "x|y", {ch(U'd'), ch(U'd'), ch(U'p')}, "x|y", KeyMode::ViNormal},
        {"plain letters need no modifier", KeyMode::ViNormal, "a|bc", {ch(U'l', Alt), ch(U'x', Ctrl)}, "a|bc", KeyMode::ViNormal},
    };
    for (const auto& c : cases) {
        // Each case starts from a default App, so no register, pending operator or mode carries
        // over from the case before.
        app_ = tui::App{};
        app_.key_mode = c.mode;
        set_input(app_, c.before);
        type(c.keys);
        EXPECT_EQ(shown(app_), c.after) << c.name;
        EXPECT_EQ(app_.key_mode, c.mode_after) << c.name;
    }
}

TEST_F(InputEditingTest, RegisterAndPendingOperator) {
    app_.key_mode = KeyMode::ViNormal;
    set_input(app_, "ab|c");
    // x stores the character it deletes in the register, and an x that deletes nothing leaves the
    // register alone.
    type({ch(U'x')});
    EXPECT_EQ(app_.yank_register, "c");
    set_input(app_, "|");
    type({ch(U'x')});
    EXPECT_EQ(app_.yank_register, "c") << "x on an empty input keeps the register";

    set_input(app_, "héllo|");
    // dd stores the whole line, multi-byte characters included. p on the now empty input puts it
    // back with the cursor on its last character.
    type({ch(U'd'), ch(U'd')});
    EXPECT_EQ(app_.yank_register, "héllo");
    type({ch(U'p')});
    EXPECT_EQ(shown(app_), "héll|o") << "dd then p on an empty input brings the line back";

    // A lone d waits as a pending operator. Any second key clears it, and a non-matching key like
    // y changes nothing else.
    type({ch(U'd')});
    EXPECT_EQ(app_.pending_operator, U'd');
    type({ch(U'y')});
    EXPECT_FALSE(app_.pending_operator) << "the second key is taken even when it does not match";
    EXPECT_EQ(shown(app_), "héll|o");
}

// Each motion returns a code-point index. For "one two" at 2, which is the end of "one", backward
// gives 0 and end jumps to 6, the end of "two". At 7, past the end, forward and end stay at 7. The
// ideographic space and the no-break space both count as white space between words.
TEST_F(InputEditingTest, WordMotions) {
    struct Case {
        const char* input;
        std::size_t cursor, forward, backward, end;
    };
    const std::vector<Case> cases = {
        {"", 0, 0, 0, 0},
        {"one two", 0, 4, 0, 2},
        {"one two", 1, 4, 0, 2},
        {"one two", 2, 4, 0, 6},
        {"one two", 4, 7, 0, 6},
        {"one two", 5, 7, 4, 6},
        {"one two", 6, 7, 4, 6},
        {"one two", 7, 7, 4, 7},
        {"a \u3000 b", 0, 4, 0, 4},  // ideographic space is white space
        {"  lead", 6, 6, 2, 6},
        {"x\u00A0y", 0, 2, 0, 2},
    };
    for (const auto& c : cases) {
        const std::u32string input = tui::to_code_points(c.input);
        EXPECT_EQ(tui::word_forward(input, c.cursor), c.forward) << c.input << " @" << c.cursor;
        EXPECT_EQ(tui::word_backward(input, c.cursor), c.backward) << c.input << " @" << c.cursor;
        EXPECT_EQ(tui::word_end(input, c.cursor), c.end) << c.input << " @" << c.cursor;
    }
}

TEST_F(InputEditingTest, ScrollKeys) {
    app_.key_mode = KeyMode::Emacs;
    // In Emacs mode each PageUp adds 10, so two presses give 20. PageDown takes 10 away, and
    // reaching 0 turns follow back on.
    type({key(Key::PageUp), key(Key::PageUp)});
    EXPECT_EQ(app_.scroll_offset, 20u);
    EXPECT_FALSE(app_.follow);
    type({key(Key::PageDown)});
    EXPECT_FALSE(app_.follow);
    type({key(Key::PageDown)});
    EXPECT_EQ(app_.scroll_offset, 0u);
    EXPECT_TRUE(app_.follow);

    app_.key_mode = KeyMode::ViNormal;
    // In Vi normal, Ctrl+U scrolls 15 and Ctrl+D brings the offset back to 0.
    type({ch(U'u', Ctrl)});
    EXPECT_EQ(app_.scroll_offset, 15u);
    EXPECT_FALSE(app_.follow);
    type({ch(U'd', Ctrl)});
    EXPECT_EQ(app_.scroll_offset, 0u);
    EXPECT_TRUE(app_.follow);
    // Adding to an offset near the top saturates at UINT64_MAX instead of wrapping around to a
    // small value.
    app_.scroll_offset = UINT64_MAX - 2;
    type({key(Key::PageUp)});
    EXPECT_EQ(app_.scroll_offset, UINT64_MAX);
}

TEST_F(InputEditingTest, TabCompletionCycles) {
    struct Case {
        const char* input;
        std::vector<std::string> after_each_tab;
    };
    // Each Tab completes from the current input and moves the cursor to the end. Text that is not
    // a slash command, and empty input, stay unchanged. An input that already names a command with
    // no longer candidate stays as it is.
    const std::vector<Case> cases = {
        {"/", {"/clear", "/clear"}},  // the replaced input has no longer candidates
        {"/v", {"/vi", "/vim", "/vim"}},
        {"/vim", {"/vim"}},
        {"hello", {"hello"}},
        {"", {""}},
        {"/q", {"/quit"}},
    };
    for (const auto& c : cases) {
        app_ = tui::App{};
        app_.input = tui::to_code_points(c.input);
        app_.cursor = app_.input.size();
        for (const auto& expected : c.after_each_tab) {
            type({key(Key::Tab)});
            EXPECT_EQ(tui::to_utf8(app_.input), expected) << c.input;
            EXPECT_EQ(app_.cursor, app_.input.size());
        }
    }
    // Cycling through the candidates of one input.
    app_ = tui::App{};
    app_.input = U"/e";
    app_.cursor = 2;
    // A set completion_index marks a cycle already in progress over the candidates of "/e". Tab
    // therefore steps from index 0 ("/emacs") to index 1 ("/exit") instead of completing afresh.
    app_.completion_index = 0;  // as if "/emacs" had been picked from "/e"
    EXPECT_EQ(tui::complete_slash_command("/e"), (std::vector<std::string_view>{"/emacs", "/exit"}));
    type({key(Key::Tab)});
    EXPECT_EQ(tui::to_utf8(app_.input), "/exit");
    EXPECT_EQ(app_.completion_index, 1u);
    type({key(Key::Left)});
    EXPECT_FALSE(app_.completion_index) << "any other key of the table ends the cycle";
}

TEST_F(InputEditingTest, HistoryBrowsing) {
    // Entries are stored escaped. Up shows the newest entry first and turns its backslash-n into a
    // real newline.
    app_.history = {"first", "two\\nlines"};
    app_.key_mode = KeyMode::Emacs;
    set_input(app_, "draft|");
    type({key(Key::Up)});
    EXPECT_EQ(shown(app_), "two\nlines|");
    type({key(Key::Up)});
    EXPECT_EQ(shown(app_), "first|");
    type({key(Key::Up)});
    EXPECT_EQ(shown(app_), "first|") << "the oldest stays";
    // Going down past the newest entry restores the draft that was typed before browsing started,
    // and clears history_index.
    type({key(Key::Down), key(Key::Down)});
    EXPECT_EQ(shown(app_), "draft|") << "past the newest: the saved input";
    EXPECT_FALSE(app_.history_index);
    type({key(Key::Down)});
    EXPECT_EQ(shown(app_), "draft|");

    type({key(Key::Up), ch(U'!')});
    EXPECT_FALSE(app_.history_index) << "typing ends browsing";

    // Vi normal: k only on an empty input, cursor on the last character.
    app_ = tui::App{};
    app_.history = {"first", "last"};
    app_.key_mode = KeyMode::ViNormal;
    set_input(app_, "te|xt");
    type({ch(U'k')});
    EXPECT_EQ(shown(app_), "te|xt");
    set_input(app_, "|");
    type({ch(U'k')});
    EXPECT_EQ(shown(app_), "las|t");
    set_input(app_, "|");
    type({ch(U'k'), ch(U'd'), ch(U'd'), ch(U'j')});
    EXPECT_EQ(shown(app_), "las|t");
}

TEST_F(InputEditingTest, EnterSendsAPromptAndKeepsTheHistory) {
    app_.key_mode = KeyMode::ViNormal;
    app_.thread_id = "t";
    app_.runtime_uuid = "r";
    app_.model = "m";
    app_.scroll_offset = 7;
    app_.follow = false;
    // The fake clock is advanced first, so that stream_started and reveal_tick matching mono shows
    // they were read from the clock and not left at zero.
    services_.advance(std::chrono::seconds(2));
    // White space at both ends is trimmed, and the trimmed text becomes the User message and the
    // request's prompt. Thread, runtime and model are copied into the request. Scroll and follow
    // are reset, Vi normal switches to Vi insert, and the prompt is stored escaped both in the
    // history and through the services.
    enter("  line one\nline two \n");
    EXPECT_TRUE(app_.input.empty());
    EXPECT_EQ(texts(), std::vector<std::string>{"line one\nline two"});
    EXPECT_EQ(app_.messages[0].role, tui::ChatRole::User);
    ASSERT_TRUE(app_.pending_request);
    EXPECT_EQ(app_.pending_request->prompt, "line one\nline two");
    EXPECT_EQ(app_.pending_request->thread_id, "t");
    EXPECT_EQ(app_.pending_request->runtime_uuid, "r");
    EXPECT_EQ(app_.pending_request->model, "m");
    EXPECT_TRUE(app_.streaming);
    EXPECT_EQ(app_.stream_started, services_.mono);
    EXPECT_EQ(app_.reveal_tick, services_.mono);
    EXPECT_EQ(app_.scroll_offset, 0u);
    EXPECT_TRUE(app_.follow);
    EXPECT_EQ(app_.key_mode, KeyMode::ViInsert);
    EXPECT_EQ(app_.history, std::vector<std::string>{"line one\\nline two"});
    EXPECT_EQ(services_.saved, std::vector<std::string>{"line one\\nline two"});

    // While a reply streams the input stays.
    app_.input = U"next";
    // While a reply streams, Enter does not take the input; it only adds a waiting notice.
    type({key(Key::Enter)});
    EXPECT_EQ(tui::to_utf8(app_.input), "next");
    EXPECT_EQ(texts().back(), "Waiting for response...");

    // The same prompt twice: stored once.
    app_.streaming = false;
    // A prompt equal to the newest history entry is still sent, but it is not stored again.
    // Messages grow to 3: the first prompt, the waiting notice and this prompt.
    enter("line one\nline two");
    EXPECT_EQ(app_.history.size(), 1u);
    EXPECT_EQ(services_.saved.size(), 1u);
    EXPECT_EQ(app_.messages.size(), 3u);

    // Only white space: cleared, nothing else.
    app_.streaming = false;
    app_.pending_request.reset();
    // Input that is only white space is cleared without adding a message or starting a stream.
    enter(" \n\t ");
    EXPECT_TRUE(app_.input.empty());
    EXPECT_EQ(app_.messages.size(), 3u);
    EXPECT_FALSE(app_.streaming);
}

TEST_F(InputEditingTest, HistoryKeepsTheNewest1000) {
    for (int i = 0; i < 1000; ++i) app_.history.push_back("p" + std::to_string(i));
    // At 1000 entries a new prompt drops the oldest one, so "p0" goes and "p1" becomes the front.
    enter("new");
    ASSERT_EQ(app_.history.size(), 1000u);
    EXPECT_EQ(app_.history.front(), "p1");
    EXPECT_EQ(app_.history.back(), "new");

    // A longer history from the file is trimmed by one entry per prompt only.
    app_ = tui::App{};
    for (int i = 0; i < 1200; ++i) app_.history.push_back("p" + std::to_string(i));
    // 1200 loaded entries plus one new prompt, minus one trimmed, leave 1200.
    enter("new");
    EXPECT_EQ(app_.history.size(), 1200u);
}

TEST_F(InputEditingTest, SlashCommands) {
    struct Case {
        const char* input;
        std::vector<std::string> notices;
    };
    // Command names are case-sensitive, words after a known command are ignored, and an unknown
    // command is reported by its first word only. /quit adds no notice.
    const std::vector<Case> cases = {
        {"/emacs", {"Emacs mode"}},
        {"/vim extra words", {"Vi mode"}},
        {"/timestamps", {"Timestamps on"}},
        {"/Clear", {"Unknown command: /Clear"}},
        {"/nope x", {"Unknown command: /nope"}},
        {"/copy", {"No Ivra message to copy"}},
        {"/quit", {}},
    };
    for (const auto& c : cases) {
        app_ = tui::App{};
        enter(c.input);
        EXPECT_EQ(texts(), c.notices) << c.input;
        EXPECT_TRUE(app_.history.empty()) << "slash commands stay out of the history";
        EXPECT_FALSE(app_.pending_request);
    }
    // app_ still holds the state left by the last case, which is /quit.
    EXPECT_TRUE(app_.quit);

    app_ = tui::App{};
    // "/vi" is taken as the Vi command and lands in Vi normal mode.
    enter("/vi");
    EXPECT_EQ(app_.key_mode, KeyMode::ViNormal);
    enter("/timestamps");
    enter("/timestamps");
    EXPECT_EQ(texts().back(), "Timestamps off");

    app_.messages.push_back({"reply", std::nullopt, {}, tui::ChatRole::Ivra});
    app_.thread_id = "t";
    app_.scroll_offset = 4;
    // /clear removes the earlier messages, drops the thread id and resets the scroll offset,
    // leaving only its own notice.
    enter("/clear now");
    EXPECT_EQ(texts(), std::vector<std::string>{"Thread cleared"});
    EXPECT_FALSE(app_.thread_id);
    EXPECT_EQ(app_.scroll_offset, 0u);

    enter("/help");
    EXPECT_EQ(texts().back(), tui::help_text());
    // Help starts with the command list, has a blank line before the key list, and does not end in
    // a newline.
    EXPECT_EQ(tui::help_text().substr(0, 10), "Commands:\n");
    EXPECT_EQ(tui::help_text().find("\n\nKeys:\n  Enter         Send message\n") != std::string::npos, true);
    EXPECT_NE(tui::help_text().back(), '\n');
}

TEST_F(InputEditingTest, CopyPutsTheLastReplyOnTheClipboard) {
    // /copy takes the newest Ivra message and skips the Info notice that comes after it.
    app_.messages = {{"older", std::nullopt, {}, tui::ChatRole::Ivra},
                     {"newest", std::nullopt, {}, tui::ChatRole::Ivra},
                     {"a notice", std::nullopt, {}, tui::ChatRole::Info}};
    enter("/copy");
    EXPECT_EQ(services_.copied, std::vector<std::string>{"newest"});
    EXPECT_EQ(texts().back(), "Copied to clipboard");
    // An error from the fake clipboard is shown after "Clipboard error: ".
    services_.clipboard_error = "Input/output error";
    enter("/copy");
    EXPECT_EQ(texts().back(), "Clipboard error: Input/output error");

    // The text is wrapped in the same terminal escape frame seen in the display test. Empty text
    // leaves nothing between the frame's ends.
    EXPECT_EQ(tui::clipboard_sequence("hi\n"), "\x1b]52;c;aGkK\x07");
    EXPECT_EQ(tui::clipboard_sequence(""), "\x1b]52;c;\x07");
}

// The limit is 80 characters counted as code points, not bytes. 81 copies of "é" (162 bytes) keep
// 80 of them and get "..." added; exactly 80 characters pass unchanged.
TEST(TruncateWithEllipsis, CountsCharacters) {
    EXPECT_EQ(tui::truncate_with_ellipsis(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(tui::truncate_with_ellipsis(std::string(81, 'a')), std::string(80, 'a') + "...");
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "é";
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += "é";
    EXPECT_EQ(tui::truncate_with_ellipsis(wide), expected + "...");
}

}  // namespace
}  // namespace elvora::testing
