// The streamed reply printer: spinner, pacing and stop, on a virtual clock;
// then the real thread and channel.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "cli/reply_printer.hpp"
#include "cli_console.hpp"

namespace elvora::testing {
namespace {

using cli::PrinterInbox;
using cli::PrinterMessage;
using cli::Stream;
using ms = std::chrono::milliseconds;

// Drives cli::reply_printer with ScriptedInbox, a fake channel whose clock moves only when the
// printer waits or sleeps, and TimelineConsole, which stamps each write with that virtual time and
// checks that every write is flushed before the next. play runs one printer session and gathers
// the writes, pauses, end time and standard output. The tests pin down spinner frames every 80 ms,
// one character per write with 5 ms pauses, bursts of 100 on a long backlog, the rest at once on a
// stop mark, and per-character replacement of control characters. The last group runs the real
// thread and channel.
const std::string CLEAR(cli::LINE_CLEAR);
const std::string FFFD = "\xEF\xBF\xBD";

// Messages that arrive at virtual times; time moves only when the printer
// waits or sleeps.
class ScriptedInbox final : public PrinterInbox {
public:
    // A message due at `at` virtual milliseconds; an empty message (std::nullopt) is the stop
    // mark.
    struct Arrival {
        long at;
        PrinterMessage message;
    };
    // closed_at, when set, is the time from which the channel reports Closed, but only once every
    // arrival has been taken.
    ScriptedInbox(std::vector<Arrival> arrivals, std::optional<long> closed_at = std::nullopt)
        : arrivals_(arrivals.begin(), arrivals.end()), closed_at_(closed_at) {}

    // receive first returns anything already due. Otherwise it moves the clock to the deadline and
    // returns TimedOut if nothing comes before it, or else to the next arrival or the closing
    // time. E.g. at 0 with a deadline at 80 and the first arrival at 200, the clock moves to 80
    // and TimedOut comes back, which is when a spinner frame is drawn.
    Received receive(std::optional<TimePoint> deadline) override {
        if (auto ready = take_due(); ready.status != Status::Empty) return ready;
        std::optional<long> next;
        if (!arrivals_.empty()) next = arrivals_.front().at;
        else if (closed_at_) next = *closed_at_;
        if (deadline && (!next || at(*next) > *deadline)) {
            now_ = *deadline - TimePoint();
            return {Status::TimedOut, {}};
        }
        // With no deadline and nothing scripted, waiting would never end, so the test fails at
        // once instead of hanging.
        if (!next) throw std::logic_error("the printer waits for ever");
        now_ = ms(*next);
        return take_due();
    }
    // try_receive never moves the clock, so a poll between characters sees only messages already
    // due.
    Received try_receive() override { return take_due(); }
    TimePoint now() override { return TimePoint() + now_; }
    // Each pause is recorded and advances the clock by exactly its length, so the recorded list
    // shows the printer's pacing.
    void sleep_for(ms duration) override {
        sleeps.push_back(duration.count());
        now_ += duration;
    }

    long millis() const { return static_cast<long>(std::chrono::duration_cast<ms>(now_).count()); }
    std::vector<long> sleeps;

private:
    static TimePoint at(long millis) { return TimePoint() + ms(millis); }
    // Arrivals come out in script order, one per call; Closed is reported only after the last
    // arrival has been taken, so text scripted before the close is never lost.
    Received take_due() {
        if (!arrivals_.empty() && at(arrivals_.front().at) <= now()) {
            Received r{Status::Message, std::move(arrivals_.front().message)};
            arrivals_.pop_front();
            return r;
        }
        if (arrivals_.empty() && closed_at_ && at(*closed_at_) <= now()) return {Status::Closed, {}};
        return {Status::Empty, {}};
    }

    std::deque<Arrival> arrivals_;
    std::optional<long> closed_at_;
    // Virtual time since the TimePoint epoch, starting at zero.
    std::chrono::steady_clock::duration now_{0};
};

// Every write with the virtual time it happened at; each write must be
// flushed before anything else happens.
struct Write {
    long at;
    Stream stream;
    std::string text;
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << w.at << (w.stream == Stream::Out ? " out " : " err ") << ::testing::PrintToString(w.text);
}

// Stamps writes with the inbox's clock, so the inbox it refers to must outlive it.
class TimelineConsole final : public cli::Console {
public:
    explicit TimelineConsole(const ScriptedInbox& inbox) : inbox_(inbox) {}
    void write(Stream stream, std::string_view text) override {
        // A write that comes before the previous write's stream was flushed fails the test.
        EXPECT_FALSE(unflushed_) << "a write was not flushed before the next one";
        writes.push_back({inbox_.millis(), stream, std::string(text)});
        unflushed_ = stream;
    }
    void flush(Stream stream) override {
        ++flushes;
        // A flush of the other stream leaves a pending write unflushed.
        if (unflushed_ == stream) unflushed_.reset();
    }
    cli::LineRead read_line() override { return {}; }
    bool stdin_is_terminal() override { return false; }

    // Joins the writes of one stream in order, so a test can compare the whole output however it
    // was split.
    std::string text(Stream stream) const {
        std::string all;
        for (const auto& w : writes)
            if (w.stream == stream) all += w.text;
        return all;
    }

    std::vector<Write> writes;
    int flushes = 0;

private:
    const ScriptedInbox& inbox_;
    std::optional<Stream> unflushed_;
};

struct Played {
    std::vector<Write> writes;
    std::vector<long> sleeps;
    long ended_at;
    std::string out;
};

Played play(std::vector<ScriptedInbox::Arrival> arrivals, std::optional<long> closed_at = std::nullopt) {
    ScriptedInbox inbox(std::move(arrivals), closed_at);
    TimelineConsole console(inbox);
    cli::reply_printer(inbox, console);
    // The end time is the clock when reply_printer returned, i.e. when it met the stop mark or the
    // closed channel.
    return {console.writes, inbox.sleeps, inbox.millis(), console.text(Stream::Out)};
}

// Each spinner frame goes back to the start of the line with a carriage return and redraws the
// whole status.
std::string frame(const char* spinner) { return std::string("\r") + spinner + " Elvoraing..."; }

TEST(ReplyPrinter, SpinnerUntilTheFirstTextThenTheTextAtItsPace) {
    // Trace: frames at 80 and 160 ms; the text at 200 clears the line and 'h' prints, a 5 ms pause
    // leads to 'i' at 205, and the next pause ends at 210, when '!', due at 207, is found.
    Played r = play({{200, "hi"}, {207, "!"}, {400, std::nullopt}});
    EXPECT_EQ(r.writes, (std::vector<Write>{
                            {80, Stream::Err, frame("⠋")},
                            {160, Stream::Err, frame("⠙")},
                            {200, Stream::Err, CLEAR},
                            {200, Stream::Out, "h"},
                            {205, Stream::Out, "i"},
                            {210, Stream::Out, "!"},  // arrived while the printer paused
                        }));
    EXPECT_EQ(r.ended_at, 400) << "the printer waits for the stop mark once the queue is empty";
}

TEST(ReplyPrinter, SpinnerFramesCycleThroughAllTen) {
    Played r = play({{900, std::nullopt}});
    const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏", "⠋"};
    std::vector<Write> expected;
    // Frames come every 80 ms and wrap after the tenth, so the eleventh, at 880 ms, is the first
    // again; the stop mark at 900 clears the line.
    for (int i = 0; i < 11; ++i) expected.push_back({80L * (i + 1), Stream::Err, frame(frames[i])});
    expected.push_back({900, Stream::Err, CLEAR});
    EXPECT_EQ(r.writes, expected);
}

TEST(ReplyPrinter, EndWithoutTextClearsTheSpinnerLineOnly) {
    // A stop mark (the turn failed) and a channel closed without one end alike.
    for (Played r : {play({{100, std::nullopt}}), play({}, 100), play({{0, std::nullopt}})}) {
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.writes.empty());
        EXPECT_EQ(r.writes.back(), (Write{r.ended_at, Stream::Err, CLEAR}));
        for (std::size_t i = 0; i + 1 < r.writes.size(); ++i) EXPECT_EQ(r.writes[i].text, frame("⠋"));
    }
}

TEST(ReplyPrinter, ShortBacklogIsPrintedOneByOneWithFiveMillisecondPauses) {
    const std::string reply = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    Played r = play({{0, reply}, {1000, std::nullopt}});
    // One clear and then 30 writes of one character each; with a 5 ms pause after each, character
    // i is written at 5·i ms.
    ASSERT_EQ(r.writes.size(), 31u);
    EXPECT_EQ(r.writes[0], (Write{0, Stream::Err, CLEAR}));
    for (std::size_t i = 0; i < reply.size(); ++i)
        EXPECT_EQ(r.writes[i + 1], (Write{5L * static_cast<long>(i), Stream::Out, reply.substr(i, 1)}));
    EXPECT_EQ(r.sleeps, std::vector<long>(30, 5)) << "a pause after every character, the last included";
}

TEST(ReplyPrinter, StopMarkPrintsTheRestAtOnce) {
    const std::string reply = "abcdefghijklmnopqrstuvwxyz0123";
    ScriptedInbox inbox({{0, reply}, {12, std::nullopt}});
    TimelineConsole console(inbox);
    cli::reply_printer(inbox, console);
    // The stop mark due at 12 is seen only after the pause that ends at 15, so 'a', 'b' and 'c'
    // are paced and the other 27 characters go out in one write at 15 ms.
    EXPECT_EQ(console.writes, (std::vector<Write>{
                                  {0, Stream::Err, CLEAR},
                                  {0, Stream::Out, "a"},
                                  {5, Stream::Out, "b"},
                                  {10, Stream::Out, "c"},
                                  {15, Stream::Out, reply.substr(3)},
                              }));
    // Five flushes: the clear, three single characters and the rest.
    EXPECT_EQ(console.flushes, 5) << "one flush for the whole rest";
}

TEST(ReplyPrinter, LongBacklogCatchesUpInBurstsOfAHundred) {
    std::string reply;
    // 1000 characters cycling through the alphabet, so order mistakes show up in the output.
    for (int i = 0; i < 1000; ++i) reply += static_cast<char>('a' + i % 26);
    Played r = play({{0, reply}, {5000, std::nullopt}});
    EXPECT_EQ(r.out, reply);

    // While more than 200 remain after a character, the next 100 follow in one piece.
    std::vector<std::size_t> expected;
    // Trace: after the first character 999 remain, more than 200, so 100 follow; after seven pairs
    // 293 remain, the eighth pair leaves 192, and the next single leaves 191, so no more bursts
    // and 192 single writes in all.
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {1, 100});
    expected.insert(expected.end(), 192, 1);
    std::vector<std::size_t> sizes;
    std::vector<long> times;
    for (const auto& w : r.writes)
        if (w.stream == Stream::Out) {
            sizes.push_back(w.text.size());
            times.push_back(w.at);
        }
    EXPECT_EQ(sizes, expected);
    // No pause down to 51 left, then 5 ms after each of the last 51 characters.
    EXPECT_EQ(r.sleeps, std::vector<long>(51, 5));
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::size_t from_end = times.size() - 1 - i;  // the last 51 writes leave 50..0 queued
        // The write that leaves 50 queued is the last at time 0; each later write comes 5 ms after
        // the one before, so the final one is at 250 ms.
        long expected_at = from_end <= 50 ? 5L * static_cast<long>(50 - from_end) : 0;
        ASSERT_EQ(times[i], expected_at) << "write " << i;
    }
}

TEST(ReplyPrinter, BacklogOfTwoHundredOrLessHasNoBurstsAndPausesOnlyAtTheEnd) {
    std::string reply(201, 'x');
    Played r = play({{0, reply}, {5000, std::nullopt}});
    std::vector<std::size_t> sizes;
    for (const auto& w : r.writes)
        if (w.stream == Stream::Out) sizes.push_back(w.text.size());
    // The same 51 pauses as in the long case: only the writes that leave 50 or fewer characters
    // queued are followed by one.
    EXPECT_EQ(sizes, std::vector<std::size_t>(201, 1)) << "200 left after the first is not more than 200";
    EXPECT_EQ(r.sleeps.size(), 51u);
}

TEST(ReplyPrinter, ClosedChannelWithABacklogFinishesAtItsPace) {
    // The channel closes at 1 ms with three characters queued; unlike a stop mark, the close does
    // not print them at once, so each still gets its 5 ms pause.
    Played r = play({{0, "abc"}}, 1);
    EXPECT_EQ(r.out, "abc");
    EXPECT_EQ(r.sleeps, (std::vector<long>{5, 5, 5}));
}

TEST(ReplyPrinter, ControlCharactersAreReplacedPerCharacter) {
    struct Case {
        std::string reply;
        std::string shown;
    };
    // Only the control character itself is replaced: in the first case '[2J' after the escape
    // prints as text. A carriage return is kept only before a newline, so a trailing one is
    // replaced when the stop mark ends the reply. Two-byte C1 controls give one replacement each;
    // the other characters pass unchanged.
    const std::vector<Case> cases = {
        {"a\x1b[2Jb", "a" + FFFD + "[2Jb"},
        {"line\r\nnext\ttab\x07\x7f\r", "line\r\nnext\ttab" + FFFD + FFFD + FFFD},
        {"c1:\xC2\x85\xC2\x9F ok:\xC2\xA0\xC3\xA9", "c1:" + FFFD + FFFD + " ok:\xC2\xA0\xC3\xA9"},
        {"\xE2\xA0\x8B\xF0\x9F\x98\x80", "\xE2\xA0\x8B\xF0\x9F\x98\x80"},  // multi-byte characters kept whole
        {"bad:\xFF\xC3", "bad:" + FFFD + FFFD},
    };
    for (const auto& c : cases) {
        // One piece and a stop mark long after it, so every character is printed on its own.
        Played r = play({{0, c.reply}, {1000, std::nullopt}});
        EXPECT_EQ(r.out, c.shown) << ::testing::PrintToString(c.reply);
        // One character per write: never a piece of one.
        for (const auto& w : r.writes)
            if (w.stream == Stream::Out) EXPECT_EQ(cli::char_count(w.text), 1u) << w;
    }
}

TEST(ReplyPrinter, CarriageReturnBeforeANewlineStaysAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        bool stop_mark;  // otherwise the channel closes
        std::string shown;
    };
    // In {"a\r", "\r\n"} the first carriage return is followed by another, so it is replaced,
    // while the second stays with its newline.
    const std::vector<Case> cases = {
        {{"a\r", "\nb"}, true, "a\r\nb"},
        {{"a\r", "", "\nb"}, true, "a\r\nb"},
        {{"\r", "\n"}, true, "\r\n"},
        {{"a\r", "b"}, true, "a" + FFFD + "b"},
        {{"a\r", "\r\n"}, true, "a" + FFFD + "\r\n"},
        {{"a\r"}, true, "a" + FFFD},
        {{"a\r"}, false, "a" + FFFD},
        {{"a\r", "\n"}, false, "a\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<ScriptedInbox::Arrival> arrivals;
        // Pieces arrive 10 ms apart, and the reply ends at 1000 ms by a stop mark or by the
        // channel closing.
        long at = 0;
        for (const auto& piece : c.pieces) arrivals.push_back({at += 10, piece});
        std::optional<long> closed_at;
        if (c.stop_mark) arrivals.push_back({1000, std::nullopt});
        else closed_at = 1000;
        Played r = play(arrivals, closed_at);
        EXPECT_EQ(r.out, c.shown) << ::testing::PrintToString(c.pieces) << (c.stop_mark ? " stop" : " closed");
    }
}

// The real thread and channel.

IvraStreamEvent text(std::string t) { return {IvraStreamEvent::TextDelta{std::move(t)}}; }

TEST(ReplyPrinterThread, ForwardsTextDropsToolEventsAndDrainsOnStop) {
    MemoryConsole console;
    // start_reply_printer runs the printer on its own thread over a real channel; once
    // stop_reply_printer returns, the output is complete and both sender and thread are empty.
    auto started = cli::start_reply_printer(console);
    ASSERT_TRUE(started.ok());
    cli::ReplyPrinter& printer = started.value();
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, text("Hello, ")));
    // Tool call and tool output events are not text; only the two text deltas reach standard
    // output, and every call here returns false.
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, {IvraStreamEvent::ToolCall{"c1", "list_flows", "{}"}}));
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, {IvraStreamEvent::ToolOutput{"c1", "[]"}}));
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, text("world")));
    cli::stop_reply_printer(printer);
    EXPECT_EQ(console.out, "Hello, world");
    // The last thing on standard error is the line clear.
    EXPECT_EQ(console.err.substr(console.err.size() - CLEAR.size()), CLEAR);
    EXPECT_FALSE(printer.sender.has_value());
    EXPECT_FALSE(printer.thread.has_value());
    cli::stop_reply_printer(printer);  // a second stop does nothing
    EXPECT_EQ(console.out, "Hello, world");
}

// Leaving the scope destroys the ReplyPrinter, and the text already sent is printed by then.
TEST(ReplyPrinterThread, ReleasingThePrinterStopsIt) {
    MemoryConsole console;
    {
        auto started = cli::start_reply_printer(console);
        ASSERT_TRUE(started.ok());
        cli::forward_text_delta(started->sender, text("partial"));
    }
    EXPECT_EQ(console.out, "partial");
}

TEST(ReplyPrinterThread, BrokenStreamsAreIgnored) {
    MemoryConsole console;
    // With standard output broken, writes fail, yet sending and stopping go through and nothing is
    // printed.
    console.broken = Stream::Out;
    auto started = cli::start_reply_printer(console);
    ASSERT_TRUE(started.ok());
    cli::forward_text_delta(started->sender, text("lost"));
    cli::stop_reply_printer(started.value());
    EXPECT_EQ(console.out, "");
}

// Anything else the printer meets (here an allocation failure while writing)
// ends the printer thread quietly: the process goes on, and later text is
// dropped like text sent to a printer that has ended.
TEST(ReplyPrinterThread, AnAbnormalEndOfThePrinterIsIgnored) {
    struct FailingConsole final : MemoryConsole {
        std::atomic<int> attempts{0};
        void write(Stream stream, std::string_view text) override {
            if (stream == Stream::Out) {
                ++attempts;
                throw std::bad_alloc();
            }
            MemoryConsole::write(stream, text);
        }
    };
    FailingConsole console;
    auto started = cli::start_reply_printer(console);
    ASSERT_TRUE(started.ok());
    cli::ReplyPrinter& printer = started.value();
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, text("never shown")));
    // The printer ends at its first write; text sent after that goes nowhere.
    while (console.attempts.load() == 0) std::this_thread::sleep_for(ms(1));
    EXPECT_FALSE(cli::forward_text_delta(printer.sender, text("dropped")));
    cli::stop_reply_printer(printer);
    // Only one write was tried, so the second text never reached the console.
    EXPECT_EQ(console.attempts.load(), 1);
    EXPECT_FALSE(printer.thread.has_value());
}

TEST(ReplyPrinterThread, SendingToAGonePrinterFailsQuietly) {
    // make_printer_channel gives a sender and its inbox; after the inbox is reset, send returns
    // false instead of queuing.
    auto [sender, inbox] = cli::make_printer_channel();
    EXPECT_TRUE(sender.send("queued"));
    inbox.reset();
    EXPECT_FALSE(sender.send("late"));
    std::optional<cli::PrinterSender> none;
    // An absent sender drops the event and returns false.
    EXPECT_FALSE(cli::forward_text_delta(none, text("dropped")));
}

TEST(ReplyPrinterThread, RememberThreadIdKeepsTheLatest) {
    std::optional<std::string> slot;
    // Each call overwrites the slot, so only the last id is kept.
    cli::remember_thread_id(slot, "t-1");
    cli::remember_thread_id(slot, "t-2");
    EXPECT_EQ(slot, "t-2");
}

}  // namespace
}  // namespace elvora::testing
