/*
 * Drives the terminal layer against FakeTerminalIo, which logs each raw-mode switch, write and
 * flush in order, keeps the written bytes, and replays scripted input, timeouts, resizes and
 * wake-ups. The tests pin the exact bytes for entering and leaving the chat screen and show how a
 * drawn frame is sent: only the cells that changed since the previous frame, plus cursor shape,
 * position and visibility. They also trace how poll_event turns scripted reads into one event per
 * call, including split or cut-off sequences and pastes whose end never arrives. The last tests
 * cover the NO_COLOR switch and colour-free frames.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_terminal.hpp"
#include "tui/terminal/terminal.hpp"
#include "tui/terminal/terminal_modes.hpp"

namespace elvora::term {
namespace {

using std::chrono::milliseconds;

// Raw mode goes on before any byte is written and a single flush closes the sequence; the log
// comparison fails if a write comes first or a flush is missing.
TEST(TuiTerminal, ChatScreenModesAreSetAndResetInOrder) {
    FakeTerminalIo io;
    ASSERT_FALSE(enter_chat_screen(io));
    EXPECT_TRUE(io.raw_mode());
    EXPECT_EQ(io.log, (std::vector<std::string>{"raw on", "write", "write", "write", "flush"}));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{
                               "\x1b[?1049h",
                               "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h",
                               "\x1b[?2004h",
                           }));

    // Output and log are both emptied so the checks below see only what leaving does.
    io.clear_output();
    io.log.clear();
    // Leaving turns raw mode off first, then switches the second group of modes off in the reverse
    // of the order they were switched on, and adds a fourth write of the same form as the shape
    // write that frames send.
    ASSERT_FALSE(leave_chat_screen(io));
    EXPECT_FALSE(io.raw_mode());
    EXPECT_EQ(io.log, (std::vector<std::string>{"raw off", "write", "write", "write", "write", "flush"}));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{
                               "\x1b[?1049l",
                               "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l",
                               "\x1b[?2004l",
                               "\x1b[0 q",
                           }));
}

// Writes fail from index 1 on, so the first write goes through and the second fails; leaving
// returns io_error at once, and no later write or flush happens.
TEST(TuiTerminal, LeavingStopsAtTheFirstFailedWrite) {
    FakeTerminalIo io;
    io.fail_writes_from(1);
    EXPECT_EQ(leave_chat_screen(io), std::make_error_code(std::errc::io_error));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{"\x1b[?1049l"}));
    EXPECT_EQ(io.flushes(), 0);
}

// On a 10x3 screen, init takes the screen size as the frame area.
TEST(TuiTerminal, EachFrameIsOneWriteOfWhatChanged) {
    FakeTerminalIo io({10, 3});
    Terminal term(io, ColorOutput::Enabled);
    ASSERT_FALSE(term.init());
    EXPECT_EQ(term.area(), (Rect{0, 0, 10, 3}));

    // Each draw puts text on row 0, clipped to the frame width, places the cursor at (column, row)
    // when one is given, and always asks for the blinking bar, so every frame sends the shape
    // sequence.
    auto draw = [&](std::string text, std::optional<std::pair<int, int>> cursor) {
        return term.draw([&](Frame& f) {
            f.buffer().set_string(0, 0, text, {}, f.area().width);
            if (cursor) f.set_cursor(cursor->first, cursor->second);
            f.set_cursor_shape(CursorShape::BlinkingBar);
        });
    };

    // Cursor {3, 2} is column 3, row 2 counted from zero, sent as the one-based position 3;4 (row
    // first). The text is sent at 1;1.
    ASSERT_FALSE(draw("hi", std::pair{3, 2}));
    ASSERT_EQ(io.writes().size(), 1u);
    // Shape first, the screen cleared for the first frame, the cells, then the cursor.
    EXPECT_EQ(io.writes()[0], "\x1b[5 q\x1b[0m\x1b[2J\x1b[1;1Hhi\x1b[3;4H");
    // last_frame keeps the whole row padded with spaces to width 10, and the next frame is
    // compared against it.
    EXPECT_EQ(term.last_frame().row_text(0), "hi        ");

    io.clear_output();
    // With the same text and the same cursor, no cell is rewritten and the cursor is not moved
    // again.
    ASSERT_FALSE(draw("hi", std::pair{3, 2}));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{"\x1b[5 q"}));  // nothing changed but the shape

    io.clear_output();
    // Only column 1 changed, so just "o" is written at 1;2. A frame that sets no cursor hides it.
    ASSERT_FALSE(draw("ho", std::nullopt));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{"\x1b[5 q\x1b[1;2Ho\x1b[?25l"}));  // no cursor: hidden
    EXPECT_FALSE(term.cursor_visible());

    io.clear_output();
    // The cells match the previous frame, so only the cursor is moved, to row 1, column 0 (sent as
    // 2;1), and shown again because the last frame hid it.
    ASSERT_FALSE(draw("ho", std::pair{0, 1}));
    EXPECT_EQ(io.writes(), (std::vector<std::string>{"\x1b[5 q\x1b[2;1H\x1b[?25h"}));
    EXPECT_TRUE(term.cursor_visible());
}

// The scripted 6x2 resize arrives as the next polled event, and the frame after it must use the
// new area.
TEST(TuiTerminal, FramesFollowTheScreenSize) {
    FakeTerminalIo io({10, 3});
    Terminal term(io, ColorOutput::Enabled);
    ASSERT_FALSE(term.init());
    io.script_resize({6, 2});

    std::optional<Event> event;
    ASSERT_FALSE(term.poll_event(milliseconds(16), event));
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, Event(ResizeEvent{6, 2}));

    ASSERT_FALSE(term.draw([](Frame& f) {
        EXPECT_EQ(f.area(), (Rect{0, 0, 6, 2}));
        // The eight characters are cut at the 6-column width, so only "abcdef" reaches the screen.
        f.buffer().set_string(0, 1, "abcdefgh", {}, f.area().width);
    }));
    // After the resize, the screen is cleared again just as on the first frame, and the cursor is
    // hidden because none was set.
    EXPECT_EQ(io.writes().back(), "\x1b[0m\x1b[2J\x1b[2;1Habcdef\x1b[?25l");
}

// The reads are two characters, an ESC whose rest comes in the next read, and a lone ESC followed
// by a timeout.
TEST(TuiTerminal, PollTakesOneEventAtATimeAndEscAloneAfterAPause) {
    FakeTerminalIo io;
    Terminal term(io, ColorOutput::Enabled);
    ASSERT_FALSE(term.init());
    io.script_input("ab");
    io.script_input("\x1b");
    io.script_input("[B");  // the rest of the sequence in the next read
    io.script_input("\x1b");
    io.script_timeout();    // nothing follows the ESC

    std::vector<Event> got;
    // Each poll yields exactly one event, so the two characters of the first read take two polls.
    for (int i = 0; i < 4; ++i) {
        std::optional<Event> e;
        ASSERT_FALSE(term.poll_event(milliseconds(16), e));
        ASSERT_TRUE(e) << i;
        got.push_back(*e);
    }
    // ESC and "[B" from separate reads join into one Down key; the lone ESC becomes Esc only once
    // the timeout shows that nothing follows it.
    EXPECT_EQ(got, (std::vector<Event>{KeyEvent::character('a'), KeyEvent::character('b'), KeyEvent::of(Key::Down),
                                       KeyEvent::of(Key::Esc)}));
    // A wait that brings nothing ends the poll: no spinning until the timeout.
    const int waits = io.waits();
    std::optional<Event> none;
    ASSERT_FALSE(term.poll_event(milliseconds(16), none));
    EXPECT_FALSE(none);
    EXPECT_EQ(io.waits(), waits + 1);
}

// A started sequence of 1000 digits never gets its final byte and is dropped once input goes
// quiet; the "12z" after it must come out as three typed keys, not be swallowed into the broken
// sequence.
TEST(TuiTerminal, KeysAfterAnOverlongSequenceCutOffAreTyped) {
    FakeTerminalIo io;
    Terminal term(io, ColorOutput::Enabled);
    ASSERT_FALSE(term.init());
    io.script_input("\x1b[" + std::string(1000, '1'));  // noise whose final byte never comes
    io.script_timeout();
    io.script_input("12z");

    std::vector<Event> got;
    // Some of the six polls return nothing; only the events that arrive are kept.
    for (int i = 0; i < 6; ++i) {
        std::optional<Event> e;
        ASSERT_FALSE(term.poll_event(milliseconds(16), e));
        if (e) got.push_back(*e);
    }
    EXPECT_EQ(got, (std::vector<Event>{KeyEvent::character('1'), KeyEvent::character('2'),
                                       KeyEvent::character('z')}));
}

// A paste whose end marker never comes ends once the terminal has been quiet
// for the paste delay, its text kept; the keys after it (Ctrl+C too) count
// as keys again.
TEST(TuiTerminal, APasteWhoseEndNeverComesEndsAfterAQuietPause) {
    // Each case gives the reads that make up an unterminated paste and the text its PasteEvent
    // must carry.
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string text;
    };
    // In the first case the CR inside the paste becomes a newline; in the second a partial end
    // marker at the close is dropped; in the third a sequence that is not the end marker stays in
    // the text.
    const std::vector<Case> cases = {
        {"text in two reads", {"\x1b[200~line one\rline", " two"}, "line one\nline two"},
        {"a cut end marker is not text", {"\x1b[200~abc\x1b[20"}, "abc"},
        {"bytes held back as a possible marker are text", {"\x1b[200~a\x1b[A"}, "a\x1b[A"},
    };
    for (const Case& c : cases) {
        FakeTerminalIo io;
        Terminal term(io, ColorOutput::Enabled);
        ASSERT_FALSE(term.init());
        for (const std::string& r : c.reads) io.script_input(r);
        io.script_timeout();  // the terminal goes quiet
        // Byte 0x03, arriving after the quiet, must come out as 'c' with the Control modifier
        // rather than as paste text.
        io.script_input("\x03");

        std::vector<Event> got;
        // Polling stops after two events or four polls. While only the paste has arrived, the last
        // wait must have been the paste end delay.
        for (int i = 0; i < 4 && got.size() < 2; ++i) {
            std::optional<Event> e;
            ASSERT_FALSE(term.poll_event(milliseconds(16), e));
            if (e) got.push_back(*e);
            if (got.size() == 1) EXPECT_EQ(io.last_wait(), Terminal::kPasteEndDelay) << c.name;
        }
        EXPECT_EQ(got, (std::vector<Event>{PasteEvent{c.text}, KeyEvent::character('c', KeyModifiers::Control)}))
            << c.name;
    }
}

// A signal (a child's end, a resume, a resize) can cut a wait short with no
// bytes: the quiet that ends a paste or a started sequence counts from the
// last byte, so such a wake-up ends nothing early, and wake-ups that together
// fill the whole quiet do end it.
TEST(TuiTerminal, AWakeUpWithoutBytesDoesNotEndAnOpenSequence) {
    struct Step {
        std::string bytes;                  // input, or
        std::chrono::milliseconds wake{0};  // a wake-up with no bytes after this long
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Event> want;
    };
    // A 400 ms or 999 ms wake-up must not end a paste, and the quiet restarts with each new byte;
    // two 600 ms wake-ups in a row, 1200 ms of quiet in all, must end it so that "x" is typed.
    const std::vector<Case> cases = {
        {"paste goes on after an early wake-up",
         {{"\x1b[200~line one"}, {"", milliseconds(400)}, {" two\x1b[201~"}},
         {PasteEvent{"line one two"}}},
        {"paste text after a wake-up is not typed",
         {{"\x1b[200~a"}, {"", milliseconds(999)}, {"b"}, {"", milliseconds(999)}, {"c\x1b[201~"}},
         {PasteEvent{"abc"}}},
        {"sequence goes on after an early wake-up",
         {{"\x1b"}, {"", milliseconds(10)}, {"[B"}},
         {KeyEvent::of(Key::Down)}},
        {"wake-ups filling the quiet end the paste",
         {{"\x1b[200~abc"}, {"", milliseconds(600)}, {"", milliseconds(600)}, {"x"}},
         {PasteEvent{"abc"}, KeyEvent::character('x')}},
    };
    for (const Case& c : cases) {
        FakeTerminalIo io;
        Terminal term(io, ColorOutput::Enabled);
        ASSERT_FALSE(term.init());
        for (const Step& s : c.steps) {
            // An empty bytes field marks a wake-up step. All steps are queued before polling
            // starts.
            if (s.bytes.empty()) io.script_wakeup(s.wake);
            else io.script_input(s.bytes);
        }
        std::vector<Event> got;
        // Up to six polls, stopping as soon as the expected number of events is in.
        for (int i = 0; i < 6 && got.size() < c.want.size(); ++i) {
            std::optional<Event> e;
            ASSERT_FALSE(term.poll_event(milliseconds(16), e));
            if (e) got.push_back(*e);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Only a set, non-empty NO_COLOR disables colour; an empty value counts as unset.
TEST(TuiTerminal, NoColorFromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        ColorOutput want;
    } cases[] = {{nullptr, ColorOutput::Enabled}, {"", ColorOutput::Enabled}, {"1", ColorOutput::Disabled}};
    // The current value is copied and restored at the end, so later tests see the environment they
    // started with.
    const char* old = std::getenv("NO_COLOR");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        if (c.value) ::setenv("NO_COLOR", c.value, 1);
        else ::unsetenv("NO_COLOR");
        EXPECT_EQ(color_output_from_environment(), c.want) << (c.value ? c.value : "(unset)");
    }
    if (old) ::setenv("NO_COLOR", saved.c_str(), 1);
    else ::unsetenv("NO_COLOR");
}

// With colour disabled, both foreground and background are dropped but modifiers stay: the bold
// span is sent as 0;1 and the italic span as 0;3, each starting from a reset.
TEST(TuiTerminal, NoColorFramesCarryNoColourCodes) {
    FakeTerminalIo io({20, 1});
    Terminal term(io, ColorOutput::Disabled);
    ASSERT_FALSE(term.init());
    ASSERT_FALSE(term.draw([](Frame& f) {
        SpanStyle s = SpanStyle::foreground(Rgb{232, 67, 67}, Modifier::Bold);
        s.bg = Rgb{50, 50, 50};
        f.buffer().set_string(0, 0, "ivra", s, 20);
        const SpanStyle w = SpanStyle::foreground(NamedColor::White, Modifier::Italic);
        f.buffer().set_string(5, 0, "out", w, 20);
    }));
    const std::string out = io.output();
    // The blank cell at column 4 is not written after the clear; a move to 1;6 jumps over it. The
    // frame ends with a style reset and a hidden cursor.
    EXPECT_EQ(out, "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;1mivra\x1b[1;6H\x1b[0;3mout\x1b[0m\x1b[?25l");
}

}  // namespace
}  // namespace elvora::term
