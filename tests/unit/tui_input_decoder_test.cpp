/*
 * Drives InputDecoder, which turns raw terminal input bytes into key, character, mouse, focus and
 * paste events. Bytes go in through feed, and finished events come out through has_event and
 * take_event. flush_pending ends whatever partial sequence is held, as an escape delay would, so a
 * lone trailing ESC becomes the Esc key. One table of byte strings and expected events is decoded
 * in several ways: whole, byte by byte, three bytes at a time, and at every cut into two and three
 * reads. The same events must come out however the reads split a sequence. Other tests check that
 * incomplete input waits for more bytes, and that pastes and over-long sequences stay bounded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/terminal/input_decoder.hpp"

namespace elvora::term {
namespace {

using M = KeyModifiers;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Alt = KeyModifiers::Alt;
constexpr auto Ctrl = KeyModifiers::Control;

// A piece of 0 means one feed of the whole input. For empty input the piece becomes 1, so the loop
// step is never zero. Events are drained after each feed. The final flush_pending is what turns a
// trailing ESC into the Esc key.
std::vector<Event> decode(std::string_view bytes, std::size_t piece) {
    InputDecoder d;
    std::vector<Event> out;
    if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        d.feed(bytes.substr(at, piece));
        while (d.has_event()) out.push_back(d.take_event());
    }
    d.flush_pending();
    while (d.has_event()) out.push_back(d.take_event());
    return out;
}

Event key(Key k, M m = M::None) { return KeyEvent::of(k, m); }
Event chr(char32_t c, M m = M::None) { return KeyEvent::character(c, m); }
// Builds any mouse event, not only wheel events; clicks and releases use it with Kind::Other.
Event wheel(MouseEvent::Kind kind, int col, int row, M m = M::None) { return MouseEvent{kind, col, row, m}; }

struct SequenceCase {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
};

std::vector<SequenceCase> sequence_cases() {
    // Eighty digits make a parameter run longer than any report the decoder accepts. The last
    // three cases show what happens to such a sequence: it is dropped through its final byte, or
    // up to a following ESC, which then starts a fresh sequence.
    const std::string long_parameters(80, '1');
    // Mouse reports are 1-based and events are 0-based. For example, "<64;10;5M" gives column 9
    // and row 4. In the x10 case the bytes are 33 + 4 and 33 + 2, which decode to column 4 and row
    // 2. In the csi u rows, code 1114111 is the last scalar value and is kept, while 1114112 and
    // the surrogate codes are dropped.
    return {
        {"plain letters", "hi", {chr('h'), chr('i')}},
        {"capital letter carries shift", "A", {chr('A', Shift)}},
        {"dollar sign", "$", {chr('$')}},
        {"utf-8 characters", "\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80", {chr(U'\u00e9'), chr(U'\u4f60'), chr(U'\U0001F600')}},
        {"enter tab backspace", "\r\t\x7f\x08", {key(Key::Enter), key(Key::Tab), key(Key::Backspace), key(Key::Backspace)}},
        {"control letters", "\x03\x0f\x12\x15\x17", {chr('c', Ctrl), chr('o', Ctrl), chr('r', Ctrl), chr('u', Ctrl), chr('w', Ctrl)}},
        {"alt enter", "\x1b\r", {key(Key::Enter, Alt)}},
        {"alt letter", "\x1b" "b", {chr('b', Alt)}},
        {"arrows csi and ss3", "\x1b[A\x1b[B\x1bOC\x1bOD", {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
        {"alt arrows", "\x1b[1;3D\x1b[1;3C", {key(Key::Left, Alt), key(Key::Right, Alt)}},
        {"ctrl shift arrow", "\x1b[1;6A", {key(Key::Up, Shift | Ctrl)}},
        {"home end both forms", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH",
         {key(Key::Home), key(Key::End), key(Key::Home), key(Key::End), key(Key::Home)}},
        {"page keys delete insert", "\x1b[5~\x1b[6~\x1b[3~\x1b[2~",
         {key(Key::PageUp), key(Key::PageDown), key(Key::Delete), key(Key::Insert)}},
        {"function keys", "\x1bOP\x1b[15~\x1b[24~",
         {KeyEvent{Key::F, 1, M::None, KeyKind::Press}, KeyEvent{Key::F, 5, M::None, KeyKind::Press},
          KeyEvent{Key::F, 12, M::None, KeyKind::Press}}},
        {"back tab", "\x1b[Z", {key(Key::BackTab, Shift)}},
        {"shift enter, csi u", "\x1b[13;2u", {key(Key::Enter, Shift)}},
        {"shift enter, modifyOtherKeys", "\x1b[27;2;13~", {key(Key::Enter, Shift)}},
        {"csi u release", "\x1b[97;1:3u", {KeyEvent{Key::Char, 'a', M::None, KeyKind::Release}}},
        // Numbers that are no Unicode scalar value carry no character.
        {"csi u surrogates and beyond unicode dropped", "\x1b[55296ua\x1b[57343;5u\x1b[1114112u\x1b[1114111u",
         {chr('a'), chr(U'\U0010FFFF')}},
        {"modifyOtherKeys surrogates and beyond unicode dropped",
         "\x1b[27;1;57343~b\x1b[27;2;55296~\x1b[27;1;9999999~\x1b[27;1;57344~", {chr('b'), chr(U'\uE000')}},
        {"sgr wheel up and down", "\x1b[<64;10;5M\x1b[<65;1;1M",
         {wheel(MouseEvent::Kind::WheelUp, 9, 4), wheel(MouseEvent::Kind::WheelDown, 0, 0)}},
        {"sgr wheel with ctrl", "\x1b[<80;3;4M", {wheel(MouseEvent::Kind::WheelUp, 2, 3, Ctrl)}},
        {"sgr click and release are other", "\x1b[<0;3;4M\x1b[<0;3;4m",
         {wheel(MouseEvent::Kind::Other, 2, 3), wheel(MouseEvent::Kind::Other, 2, 3)}},
        {"urxvt wheel", "\x1b[96;10;5M\x1b[97;2;3M",
         {wheel(MouseEvent::Kind::WheelUp, 9, 4), wheel(MouseEvent::Kind::WheelDown, 1, 2)}},
        {"x10 wheel", std::string("\x1b[M") + char(96) + char(33 + 4) + char(33 + 2),
         {wheel(MouseEvent::Kind::WheelUp, 4, 2)}},
        {"focus", "\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
        {"bracketed paste keeps escapes as text and turns CR into LF",
         "x\x1b[200~line 1\r\nline 2\rtab\there \x1b[A\x1b[201~y",
         {chr('x'), PasteEvent{"line 1\nline 2\ntab\there \x1b[A"}, chr('y')}},
        {"empty paste", "\x1b[200~\x1b[201~", {PasteEvent{""}}},
        {"paste with malformed utf-8", "\x1b[200~a\xff\x1b[201~", {PasteEvent{"a\xef\xbf\xbd"}}},
        {"unknown sequences dropped", "\x1b[?1;2c\x1b[99xq", {chr('q')}},
        {"lone escape at the end is the esc key", "a\x1b", {chr('a'), key(Key::Esc)}},
        {"double escape", "\x1b\x1b[A", {key(Key::Esc), key(Key::Up)}},
        // Too long to be a report: dropped through its final byte, never typed.
        {"over-long csi", "a\x1b[" + long_parameters + "xq", {chr('a'), chr('q')}},
        {"over-long csi that reads like a key", "\x1b[" + long_parameters + ";3D" + "q", {chr('q')}},
        {"over-long csi cut by a stray escape", "\x1b[" + long_parameters + "\x1b[A", {key(Key::Up)}},
    };
}

// Each case is decoded three ways, and the printed suffix names the way that failed.
TEST(TuiInputDecoder, ByteSequencesWholeAndSplitAtEveryByte) {
    for (const auto& c : sequence_cases()) {
        EXPECT_EQ(decode(c.bytes, 0), c.events) << c.name << " (whole)";
        EXPECT_EQ(decode(c.bytes, 1), c.events) << c.name << " (byte by byte)";
        EXPECT_EQ(decode(c.bytes, 3), c.events) << c.name << " (three bytes at a time)";
    }
}

// However a terminal's bytes are cut into reads, the same events come out.
TEST(TuiInputDecoder, SameEventsForEveryCutIntoTwoAndThreeReads) {
    for (const auto& c : sequence_cases()) {
        const std::string_view bytes = c.bytes;
        // first and second run over every pair of cut points, and the middle piece may be empty.
        // ASSERT_EQ stops at the first mismatch, so one broken case does not flood the output with
        // every cut.
        for (std::size_t first = 1; first < bytes.size(); ++first) {
            for (std::size_t second = first; second < bytes.size(); ++second) {
                InputDecoder d;
                std::vector<Event> out;
                for (auto piece : {bytes.substr(0, first), bytes.substr(first, second - first), bytes.substr(second)}) {
                    d.feed(piece);
                    while (d.has_event()) out.push_back(d.take_event());
                }
                d.flush_pending();
                while (d.has_event()) out.push_back(d.take_event());
                ASSERT_EQ(out, c.events) << c.name << ", cut at " << first << " and " << second;
            }
        }
    }
}

// The decoder keeps its partial state between feed calls, as it would between separate reads from
// a terminal.
TEST(TuiInputDecoder, IncompleteSequenceWaitsForMoreBytes) {
    InputDecoder d;
    d.feed("\x1b");
    EXPECT_FALSE(d.has_event());
    // A held ESC counts as pending but gives no event yet, because the next bytes may make it the
    // start of a sequence.
    EXPECT_TRUE(d.has_pending());
    d.feed("[1;3");
    EXPECT_FALSE(d.has_event());
    d.feed("D");
    ASSERT_TRUE(d.has_event());
    EXPECT_EQ(d.take_event(), Event(key(Key::Left, Alt)));
    EXPECT_FALSE(d.has_pending());

    // A UTF-8 character cut between reads is held the same way until its last byte arrives.
    d.feed("\xe4\xbd");  // a cut character waits too
    EXPECT_FALSE(d.has_event());
    d.feed("\xa0");
    EXPECT_EQ(d.take_event(), Event(chr(U'\u4f60')));
}

TEST(TuiInputDecoder, PasteAndNoiseAreBounded) {
    InputDecoder d;
    d.feed("\x1b[200~");
    const std::string chunk(1 << 20, 'p');
    // Six 1 MiB chunks arrive inside the paste markers. The event keeps exactly kMaxPasteBytes of
    // text and sets cut.
    for (int i = 0; i < 6; ++i) d.feed(chunk);
    d.feed("\x1b[201~");
    ASSERT_TRUE(d.has_event());
    const Event e = d.take_event();
    ASSERT_TRUE(std::holds_alternative<PasteEvent>(e));
    EXPECT_EQ(std::get<PasteEvent>(e).text.size(), InputDecoder::kMaxPasteBytes);
    EXPECT_TRUE(std::get<PasteEvent>(e).cut) << "a paste over the cap says it was cut";

    // A cut through a character drops that character whole.
    d.feed("\x1b[200~a");
    std::string accents;
    // 'a' takes one byte, and the accented characters fill the rest of the room two bytes at a
    // time. The character that would cross the limit is dropped whole, which leaves kMaxPasteBytes
    // - 1 bytes ending in a complete character.
    for (std::size_t i = 0; i < InputDecoder::kMaxPasteBytes / 2 + 10; ++i) accents += "\xc3\xa9";
    d.feed(accents);
    d.feed("\x1b[201~");
    ASSERT_TRUE(d.has_event());
    const Event cut = d.take_event();
    ASSERT_TRUE(std::holds_alternative<PasteEvent>(cut));
    const std::string& text = std::get<PasteEvent>(cut).text;
    EXPECT_EQ(text.size(), InputDecoder::kMaxPasteBytes - 1);
    EXPECT_EQ(text.substr(text.size() - 2), "\xc3\xa9");
    EXPECT_TRUE(std::get<PasteEvent>(cut).cut);

    // A CSI sequence too long to be a report is dropped, not kept, through
    // its final byte; what follows is typed again.
    d.feed("\x1b[");
    d.feed(std::string(1000, '1'));
    EXPECT_TRUE(d.has_pending());  // its final byte is still to come
    // 'z' is the final byte that ends the dropped sequence. It yields no event and leaves nothing
    // pending, so the next 'y' is typed normally.
    d.feed("z");
    EXPECT_FALSE(d.has_event());
    EXPECT_FALSE(d.has_pending());
    d.feed("y");
    ASSERT_TRUE(d.has_event());
    EXPECT_EQ(d.take_event(), Event(chr('y')));

    // One cut off for good ends at the escape delay's flush: the keys typed
    // after it are not eaten as the rest of it.
    d.feed("\x1b[");
    d.feed(std::string(1000, '1'));
    ASSERT_TRUE(d.has_pending());
    // flush_pending ends the over-long sequence. Without it, "12z" would be read as more
    // parameters and the final byte, and the three keys would be lost.
    d.flush_pending();
    EXPECT_FALSE(d.has_event());
    EXPECT_FALSE(d.has_pending());
    d.feed("12z");
    for (const char32_t c : {U'1', U'2', U'z'}) {
        ASSERT_TRUE(d.has_event());
        EXPECT_EQ(d.take_event(), Event(chr(c)));
    }
    EXPECT_FALSE(d.has_event());
}

}  // namespace
}  // namespace elvora::term
