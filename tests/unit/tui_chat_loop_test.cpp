// The chat loop driven by synthetic worker events and key presses: reveal
// pacing, the spinner, stale events, cancel and stop, quit, and the bell.

#include <gtest/gtest.h>

#include "fake_terminal.hpp"
#include "tui/chat/chat_loop.hpp"
#include "tui/chat/chat_view.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/terminal/terminal_modes.hpp"
#include "tui_chat_test_support.hpp"

namespace elvora::testing {
namespace {

using namespace std::chrono_literals;
using term::Key;
using term::KeyEvent;
using term::KeyModifiers;
namespace we = tui::worker_events;

// Fixture that runs a ChatLoop against fakes and records what it does. The terminal I/O is fake,
// the services have clocks the test can move, and the worker launcher only records what it is
// asked to start. Tests queue worker events through the channel's sender, while the loop holds the
// receiver. Callbacks count frames and terminal restores, collect exit statuses in place of ending
// the process, and report a one-shot continue flag.
class ChatLoopTest : public ::testing::Test {
protected:
    // Each test starts from an empty ChatStart. open may be called again to replace the loop.
    void SetUp() override { open({}); }

    void open(tui::ChatStart start) {
        // The fake terminal must initialise without an error before the loop takes it.
        ASSERT_FALSE(terminal_.init());
        loop_ = std::make_unique<tui::ChatLoop>(
            tui::ChatLoopParts{terminal_, io_, services_, workers_, shared_, channel_.second,
                               [this](const tui::App& app, term::Frame& frame) {
                                   // Every frame passes through here, so draws_ counts how many
                                   // frames were drawn. The shared view cache and the services'
                                   // wall clock are used for drawing.
                                   ++draws_;
                                   return tui::draw_chat_with(app, frame, view_cache_, services_.wall);
                               },
                               history_,
                               [this] { ++restored_; }, [this](int status) { exits_.push_back(status); },
                               [this] { return std::exchange(continued_, false); }},
            std::move(start));
        // start launches the first workers: a provider lookup, plus a history load when the start
        // names a thread.
        loop_->start();
    }

    tui::App& app() { return loop_->app(); }
    // These helpers call the loop's handlers directly and skip the terminal read. Only turn()
    // reads the input scripted on io_.
    void press(KeyEvent key) { loop_->handle_terminal_event(key); }
    void ctrl_c() { press(KeyEvent::character(U'c', KeyModifiers::Control)); }
    void esc() { press(KeyEvent::of(Key::Esc)); }
    void worker(tui::WorkerEvent event) { loop_->handle_worker_event(std::move(event)); }

    // Types and sends a prompt, then lets the loop start its reply; returns the reply's number.
    std::uint64_t send(const std::string& prompt) {
        // The prompt is typed with the cursor at its end. Enter submits it, and start_due_workers
        // then launches the stream worker, which workers_ records.
        app().input = tui::to_code_points(prompt);
        app().cursor = app().input.size();
        press(KeyEvent::of(Key::Enter));
        loop_->start_due_workers();
        // current_request is the number the loop expects on this reply's events.
        return app().current_request;
    }
    void thread_known(std::uint64_t request, const std::string& id) {
        // The slot is written under its mutex, as a stream worker would write it. Esc and Ctrl+C
        // then see a known thread and go through a stop worker.
        std::lock_guard lock(shared_.thread_slot.mutex);
        shared_.thread_slot.request = request;
        shared_.thread_slot.thread_id = id;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : app().messages) out.push_back(m.text);
        return out;
    }
    std::string pending() {
        // pending_text holds code points; it is turned into UTF-8 so it can be compared with plain
        // strings.
        return tui::to_utf8(std::u32string(app().pending_text.begin(), app().pending_text.end()));
    }
    bool turn() {
        bool finished = false;
        // turn returns whether it failed, which must never happen here, and reports through its
        // argument whether the loop has finished.
        EXPECT_FALSE(loop_->turn(finished));
        return finished;
    }

    term::FakeTerminalIo io_{{80, 24}};
    term::Terminal terminal_{io_, term::ColorOutput::Disabled};
    FakeChatServices services_;
    RecordingLauncher workers_;
    tui::ChatShared shared_;
    // first is the sender the tests use; second is the receiver given to the loop.
    std::pair<tui::WorkerChannel::Sender, tui::WorkerChannel::Receiver> channel_ = tui::WorkerChannel::open();
    std::vector<std::string> history_;
    std::unique_ptr<tui::ChatLoop> loop_;
    tui::RenderedLinesCache view_cache_;
    int draws_ = 0;
    int restored_ = 0;
    std::vector<int> exits_;
    bool continued_ = false;
};

TEST_F(ChatLoopTest, StartAsksForTheProviderAndLoadsAGivenThread) {
    // The default start names no model, so the provider lookup is logged with "-".
    EXPECT_EQ(workers_.log, std::vector<std::string>{"provider-info -"});
    workers_.log.clear();
    open({"rt", "hr-small-2", "workspace:w", "t-1"});
    // The history load is tagged with request 0, the number in use before any prompt is sent.
    EXPECT_EQ(workers_.log, (std::vector<std::string>{"provider-info hr-small-2", "load t-1 #0"}));
    EXPECT_EQ(app().key_mode, tui::KeyMode::ViInsert);
    EXPECT_EQ(app().thread_id, "t-1");
    const auto number = send("hello");
    ASSERT_EQ(workers_.requests.size(), 1u);
    EXPECT_EQ(workers_.requests[0].prompt, "hello");
    EXPECT_EQ(workers_.requests[0].thread_id, "t-1");
    EXPECT_EQ(workers_.requests[0].runtime_uuid, "rt");
    EXPECT_EQ(workers_.requests[0].model, "hr-small-2");
    // The first prompt gets number 1, and the shared counter agrees.
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(shared_.request_counter.load(), 1u);
}

TEST_F(ChatLoopTest, RevealPacesByElapsedTimeAndQueueLength) {
    struct Case {
        std::size_t waiting;
        std::vector<std::chrono::milliseconds> steps;
        std::size_t revealed;
    };
    // The base rate is 200 characters a second, so 16 ms buys 3. More than 50 waiting triples
    // that: 3 × 3 = 9. More than 200 waiting adds 100 to the base: 3 + 100 = 103, and at 5 ms, 1 +
    // 100 = 101. Time left unspent carries over, so two 4 ms steps buy one character. The count
    // never exceeds what is waiting.
    const std::vector<Case> cases = {
        {30, {16ms}, 3},            // 200 a second
        {120, {16ms}, 9},           // three times as fast past 50
        {1000, {16ms}, 103},        // the budget plus 100 past 200
        {51, {5ms}, 3},             // 51 is past 50
        {50, {5ms}, 1},             // 50 is not
        {201, {5ms}, 101},          // 201 is past 200
        {30, {4ms, 4ms}, 1},        // short turns add up: 8 ms buy one
        {30, {2000ms}, 30},         // never more than waits
    };
    for (const auto& c : cases) {
        app().pending_text.assign(c.waiting, U'x');
        app().revealed_text.clear();
        // The tick is set to now, so the elapsed time is only the steps of the case.
        app().reveal_tick = services_.mono;
        for (auto step : c.steps) {
            services_.advance(step);
            loop_->reveal();
        }
        EXPECT_EQ(app().revealed_text.size(), c.revealed) << c.waiting << " waiting";
        EXPECT_EQ(app().pending_text.size(), c.waiting - c.revealed);
    }
}

TEST_F(ChatLoopTest, RevealKeepsCharactersWholeAndSkipsAClockThatWentBack) {
    // The delta is tagged 0, which matches current_request while no prompt has been sent, so it is
    // accepted.
    worker(we::TextDelta{"héllo ✓", 0});
    EXPECT_EQ(pending(), "héllo ✓");
    // A tick later than now counts as no time passed, so nothing is revealed.
    app().reveal_tick = services_.mono + 1s;  // later than now
    loop_->reveal();
    EXPECT_EQ(app().revealed_text, "");
    app().reveal_tick = services_.mono;
    // 35 ms at 200 a second buys 7, which is exactly the number of code points in the text. The
    // multi-byte characters therefore arrive whole.
    services_.advance(35ms);
    loop_->reveal();
    EXPECT_EQ(app().revealed_text, "héllo ✓");
}

TEST_F(ChatLoopTest, SpinnerStepsEvery80MillisecondsWhileStreaming) {
    services_.advance(200ms);
    loop_->advance_spinner();
    // While idle, the spinner does not move, however much time passes.
    EXPECT_EQ(app().spinner_frame, 0u) << "idle";
    send("p");
    app().spinner_tick = services_.mono;
    app().spinner_frame = 9;
    // One millisecond short of the 80 ms step, the spinner does not move.
    services_.advance(79ms);
    loop_->advance_spinner();
    EXPECT_EQ(app().spinner_frame, 9u);
    services_.advance(1ms);
    loop_->advance_spinner();
    EXPECT_EQ(app().spinner_frame, 0u) << "wraps after the tenth glyph";
    // A tick in the future blocks the step, even after 100 ms.
    app().spinner_tick = services_.mono + 1s;
    services_.advance(100ms);
    loop_->advance_spinner();
    EXPECT_EQ(app().spinner_frame, 0u) << "a clock that went back is not yet";
}

TEST_F(ChatLoopTest, EventsOfOtherRepliesAreDropped) {
    const auto r = send("p");
    // Each of these carries a number other than r. Thread, text, tool call, end and error all
    // leave the state as it was.
    worker(we::ThreadId{"old", r + 1});
    worker(we::TextDelta{"stale", r - 1});
    worker(we::ToolCall{"t", "{}", r + 1});
    worker(we::Done{IvraStreamStatus::Completed, std::nullopt, r + 1});
    worker(we::Error{"x", r + 1});
    EXPECT_TRUE(app().streaming);
    EXPECT_EQ(app().thread_id, std::nullopt);
    EXPECT_EQ(pending(), "");
    EXPECT_FALSE(app().active_tool);

    worker(we::ThreadId{"t-9", r});
    worker(we::TextDelta{"ok", r});
    EXPECT_EQ(app().thread_id, "t-9");
    EXPECT_EQ(pending(), "ok");

    // StopFinished is ignored unless a stop is in progress.
    worker(we::StopFinished{});  // not stopping
    EXPECT_TRUE(app().streaming);
    // Provider info carries no request number and is applied whenever it arrives.
    worker(we::ProviderInfo{"HR Small 2", "Heron AI"});  // always taken
    EXPECT_EQ(app().model_name, "HR Small 2");
    EXPECT_EQ(app().provider_name, "Heron AI");
}

TEST_F(ChatLoopTest, HistoryArrivingAfterAnyEntryIsDropped) {
    const std::vector<tui::ChatMessage> loaded = {{"old question", std::nullopt, {5, 0}, tui::ChatRole::User}};
    // History tagged 0 is accepted while the chat is still empty and no prompt has been sent.
    worker(we::History{loaded, 0});
    EXPECT_EQ(texts(), std::vector<std::string>{"old question"});

    app().messages.clear();
    app().input = U"/help";
    press(KeyEvent::of(Key::Enter));
    worker(we::History{loaded, 0});
    // The help notice was added before the history arrived, so the history is dropped and only the
    // notice remains.
    EXPECT_EQ(app().messages.size(), 1u) << "the help notice came first";

    app().messages.clear();
    send("new");
    app().messages.clear();
    worker(we::History{loaded, 0});
    // Sending moved the current number past 0, so history tagged 0 no longer matches.
    EXPECT_TRUE(app().messages.empty()) << "a prompt was sent: its number moved on";
}

TEST_F(ChatLoopTest, ToolCallsBecomeInfoEntriesWithTheirArguments) {
    const auto r = send("p");
    worker(we::TextDelta{"Looking.", r});
    worker(we::ToolCall{"list_flows", R"({"a":1})", r});
    // Text streamed before the tool call is flushed into its own message before the call starts.
    EXPECT_EQ(texts().back(), "Looking.") << "text before the call is shown first";
    ASSERT_TRUE(app().active_tool);
    EXPECT_EQ(app().active_tool->name, "list_flows");
    const std::string long_output(100, 'o');
    worker(we::ToolResult{"list_flows", long_output, r});
    const auto& entry = app().messages.back();
    // The shown output is cut to 80 characters followed by "...". The tool info keeps the full
    // output.
    EXPECT_EQ(entry.text, "⚙ list_flows → " + std::string(80, 'o') + "...");
    EXPECT_EQ(entry.role, tui::ChatRole::Info);
    ASSERT_TRUE(entry.tool);
    EXPECT_EQ(*entry.tool, (tui::ToolCallInfo{"list_flows", R"({"a":1})", long_output}));
    EXPECT_FALSE(app().active_tool);

    // A result that arrives with no call in progress is still recorded, with empty arguments.
    worker(we::ToolResult{"other", "out", r});  // no call in progress
    EXPECT_EQ(app().messages.back().tool->arguments, "");
}

TEST_F(ChatLoopTest, RepliesEndWithTheirNotices) {
    struct Case {
        tui::WorkerEvent end;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {we::Done{IvraStreamStatus::Completed, std::nullopt, 0}, {}},
        {we::Done{IvraStreamStatus::Interrupted, "reset by peer", 0}, {"Connection lost: reset by peer"}},
        {we::Done{IvraStreamStatus::Interrupted, std::nullopt, 0}, {"Connection lost: stream interrupted"}},
        {we::Error{"x: Ivra stream ended unexpectedly (eof)", 0},
         {"Connection lost: x: Ivra stream ended unexpectedly (eof)"}},
        {we::Error{"API error (HTTP 500): boom", 0}, {"Error: API error (HTTP 500): boom"}},
    };
    for (auto c : cases) {
        app().messages.clear();
        const auto r = send("p");
        worker(we::TextDelta{"part", r});
        // Only event types that have a request member get it set to r. The requires-expression
        // skips the others.
        std::visit([&](auto& e) {
            if constexpr (requires { e.request; }) e.request = r;
        }, c.end);
        worker(c.end);
        EXPECT_FALSE(app().streaming);
        EXPECT_FALSE(app().stream_started);
        std::vector<std::string> expected{"p", "part"};
        expected.insert(expected.end(), c.notices.begin(), c.notices.end());
        // Each list holds the prompt, the streamed text flushed into a message, and then the
        // notices. An interruption with no reason reads "stream interrupted". An error about an
        // unexpected stream end is shown as a lost connection, and any other error as "Error:".
        EXPECT_EQ(texts(), expected);
    }
    const auto r = send("p");
    // A Cancelled end leaves the reply streaming.
    worker(we::Done{IvraStreamStatus::Cancelled, std::nullopt, r});
    EXPECT_TRUE(app().streaming) << "a cancelled end changes nothing";
}

TEST_F(ChatLoopTest, BellOnlyAfterACompletedReplyOfMoreThanThreeSeconds) {
    struct Case {
        std::chrono::milliseconds took;
        IvraStreamStatus status;
        int bells;
    };
    // A bell rings only for a Completed reply that took more than 3 s. Exactly 3000 ms gets no
    // bell, and neither does an interrupted reply of 5 s.
    for (const Case c : {Case{3500ms, IvraStreamStatus::Completed, 1}, Case{2000ms, IvraStreamStatus::Completed, 0},
                         Case{3000ms, IvraStreamStatus::Completed, 0},
                         Case{5000ms, IvraStreamStatus::Interrupted, 0}}) {
        services_.bells = 0;
        const auto r = send("p");
        services_.advance(c.took);
        worker(we::Done{c.status, std::nullopt, r});
        EXPECT_EQ(services_.bells, c.bells) << c.took.count();
    }
}

TEST_F(ChatLoopTest, EscBeforeTheThreadIsKnownCancelsInTheSameTurn) {
    const auto r = send("p");
    worker(we::TextDelta{"partial", r});
    services_.advance(100ms);
    // 100 ms reveals all of "partial", so " rest" is still pending when Esc is pressed.
    loop_->reveal();
    worker(we::TextDelta{" rest", r});
    esc();
    EXPECT_TRUE(app().stopping);
    EXPECT_TRUE(app().streaming) << "until the stop step of this turn";
    // With no thread known yet, cancelling only marks the reply's number, which the stream worker
    // checks.
    EXPECT_EQ(shared_.cancel_generation.load(), r);
    // The stop step of the turn flushes revealed and pending text into one message and adds the
    // Cancelled notice.
    loop_->start_due_workers();
    EXPECT_EQ(texts(), (std::vector<std::string>{"p", "partial rest", "Cancelled"}));
    EXPECT_FALSE(app().streaming);
    EXPECT_FALSE(app().stopping);
    // The last launched worker is still the stream itself, so no stop worker was started.
    EXPECT_EQ(workers_.log.back(), "stream p #1") << "no stop worker";

    // Later events of that reply, its thread included, are never shown.
    worker(we::ThreadId{"late", r});
    worker(we::TextDelta{"more", r});
    worker(we::Done{IvraStreamStatus::Completed, std::nullopt, r});
    EXPECT_EQ(app().thread_id, std::nullopt);
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(texts().size(), 3u);

    // The next prompt starts a new thread under a new number.
    send("again");
    // The cancelled reply's thread was never taken, so the next prompt starts without a thread id.
    EXPECT_EQ(workers_.requests.back().thread_id, std::nullopt);
    EXPECT_GT(app().current_request, r);
}

TEST_F(ChatLoopTest, EscAfterTheThreadIsKnownStopsItThroughAWorker) {
    const auto r = send("p");
    thread_known(r, "t-1");
    worker(we::ThreadId{"t-1", r});
    esc();
    // The second Esc changes nothing, and the log shows a single stop.
    esc();  // while stopping: nothing more
    loop_->start_due_workers();
    EXPECT_EQ(workers_.log.back(), "stop t-1");
    EXPECT_EQ(std::count(workers_.log.begin(), workers_.log.end(), "stop t-1"), 1);
    EXPECT_TRUE(app().streaming);
    EXPECT_TRUE(app().stopping);

    // A prompt queued while stopping waits.
    app().streaming = false;
    send("queued");
    app().streaming = true;
    EXPECT_EQ(workers_.requests.size(), 1u);
    EXPECT_TRUE(app().pending_request);

    worker(we::StopFinished{"API error (HTTP 500): no"});
    // A stop that failed reports its error as a notice and ends the stopping state.
    EXPECT_EQ(texts().back(), "Interrupt failed: API error (HTTP 500): no");
    EXPECT_FALSE(app().stopping);
    loop_->start_due_workers();
    EXPECT_EQ(workers_.requests.size(), 2u) << "the queued prompt starts once the stop ended";
}

TEST_F(ChatLoopTest, StopFinishedWithoutErrorSaysCancelled) {
    const auto r = send("p");
    thread_known(r, "t-1");
    // Ctrl+C with a known thread takes the same stop path as Esc.
    ctrl_c();
    loop_->start_due_workers();
    worker(we::StopFinished{});
    EXPECT_EQ(texts().back(), "Cancelled");
    EXPECT_FALSE(app().streaming);
}

TEST_F(ChatLoopTest, CtrlCWithNothingRunningRestoresTheTerminalAndReturns) {
    io_.clear_output();
    ctrl_c();
    EXPECT_TRUE(turn());
    const std::string out = io_.output();
    // The restore sequence must end the output in exactly this order: leave the alternate screen,
    // disable mouse capture, disable bracketed paste, reset the cursor shape, and show the cursor.
    const std::string reset = std::string(term::kLeaveAlternateScreen) + std::string(term::kDisableMouseCapture) +
                              std::string(term::kDisableBracketedPaste) + std::string(term::kDefaultCursorShape) +
                              "\x1b[?25h";
    ASSERT_GE(out.size(), reset.size());
    EXPECT_EQ(out.substr(out.size() - reset.size()), reset);
    EXPECT_FALSE(io_.raw_mode());
    EXPECT_EQ(restored_, 1);
    // An idle Ctrl+C makes turn report finished without calling the exit callback.
    EXPECT_TRUE(exits_.empty()) << "no cancel ever: run_tui waits for its workers";
}

TEST_F(ChatLoopTest, CtrlCTwiceWhileStoppingEndsTheProcessAtOnce) {
    const auto r = send("p");
    thread_known(r, "t-1");
    ctrl_c();
    EXPECT_FALSE(turn());
    EXPECT_TRUE(app().stopping);
    EXPECT_EQ(workers_.log.back(), "stop t-1");
    ctrl_c();
    // A second Ctrl+C while stopping sets force_quit. The next turn then restores the terminal and
    // calls the exit callback with 0.
    EXPECT_TRUE(app().force_quit);
    EXPECT_TRUE(turn());
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_FALSE(io_.raw_mode()) << "the terminal is restored before the exit";
}

TEST_F(ChatLoopTest, QuitAfterAnEarlierCancelExitsAtOnce) {
    send("p");
    ctrl_c();
    loop_->start_due_workers();
    EXPECT_FALSE(app().streaming);
    app().input = U"/quit";
    press(KeyEvent::of(Key::Enter));
    EXPECT_TRUE(turn());
    // A cancelled reply's worker may still be running, so /quit ends through the exit callback
    // instead of returning.
    EXPECT_EQ(exits_, std::vector<int>{0}) << "the cancelled reply's worker may still be running";
}

TEST_F(ChatLoopTest, QuitWithAReplyStillInProgressCancelsItAndExits) {
    const auto r = send("p");
    app().quit = true;
    EXPECT_TRUE(turn());
    // Quitting during a reply marks its number as cancelled and exits with 0 at once.
    EXPECT_EQ(shared_.cancel_generation.load(), r) << "the worker stops at its next event";
    EXPECT_EQ(exits_, std::vector<int>{0}) << "never waits on the stream";
}

TEST_F(ChatLoopTest, AFailedRestoreAtQuitIsTheLoopsError) {
    app().quit = true;
    // Every write fails, so turn reports an error and the restore callback is never reached.
    io_.fail_writes_from(0);
    bool finished = false;
    EXPECT_TRUE(loop_->turn(finished));
    EXPECT_EQ(restored_, 0);
}

TEST_F(ChatLoopTest, KeysOfEveryMode) {
    app().key_mode = tui::KeyMode::Emacs;
    // Ctrl+O and Ctrl+R toggle tool details and raw markdown before the key mode's table is
    // consulted, so nothing is typed.
    press(KeyEvent::character(U'o', KeyModifiers::Control));
    press(KeyEvent::character(U'r', KeyModifiers::Control));
    EXPECT_TRUE(app().show_tool_details);
    EXPECT_TRUE(app().raw_markdown);
    EXPECT_TRUE(app().input.empty()) << "taken before the mode's table";
    // A key release, even of Ctrl+C, is ignored.
    press(KeyEvent{Key::Char, U'c', KeyModifiers::Control, term::KeyKind::Release});
    EXPECT_FALSE(app().quit) << "releases do not count";
    app().key_mode = tui::KeyMode::ViInsert;
    esc();
    // Esc with no reply running is handled by the mode's table, which turns ViInsert into
    // ViNormal.
    EXPECT_EQ(app().key_mode, tui::KeyMode::ViNormal) << "Esc without a reply goes to the mode's table";
}

TEST_F(ChatLoopTest, MouseWheelPasteAndResize) {
    for (int i = 0; i < 2; ++i) loop_->handle_terminal_event(term::MouseEvent{term::MouseEvent::Kind::WheelUp});
    // Two wheel notches scroll up 6 lines, three per notch, and stop following the newest line.
    EXPECT_EQ(app().scroll_offset, 6u);
    EXPECT_FALSE(app().follow);
    loop_->handle_terminal_event(term::ResizeEvent{100, 30});
    EXPECT_EQ(app().scroll_offset, 6u) << "scrolled up: the position stays";
    loop_->handle_terminal_event(term::MouseEvent{term::MouseEvent::Kind::WheelDown});
    EXPECT_FALSE(app().follow);
    // One notch down does not reach the bottom; the second brings the offset to 0, and following
    // resumes.
    loop_->handle_terminal_event(term::MouseEvent{term::MouseEvent::Kind::WheelDown});
    EXPECT_EQ(app().scroll_offset, 0u);
    EXPECT_TRUE(app().follow);
    app().scroll_offset = 5;
    loop_->handle_terminal_event(term::ResizeEvent{100, 30});
    // While following, a resize puts the view back on the newest line.
    EXPECT_EQ(app().scroll_offset, 0u) << "following: back to the newest line";
    app().scroll_offset = UINT64_MAX - 1;
    loop_->handle_terminal_event(term::MouseEvent{term::MouseEvent::Kind::WheelUp});
    // Scrolling near the top of the range saturates at UINT64_MAX instead of wrapping around.
    EXPECT_EQ(app().scroll_offset, UINT64_MAX);

    app().key_mode = tui::KeyMode::ViNormal;
    app().input = U"ab";
    app().cursor = 1;
    app().completion_index = 0;
    // The paste is inserted at cursor 1. Converting CR and CRLF to LF leaves 6 code points, so the
    // cursor moves to 1 + 6 = 7. A paste also switches ViNormal to ViInsert and clears the
    // completion choice.
    loop_->handle_terminal_event(term::PasteEvent{"x\r\ny\rz\n"});
    EXPECT_EQ(tui::to_utf8(app().input), "ax\ny\nz\nb") << "CR and CRLF become LF";
    EXPECT_EQ(app().cursor, 7u);
    EXPECT_EQ(app().key_mode, tui::KeyMode::ViInsert);
    EXPECT_FALSE(app().completion_index);
    EXPECT_TRUE(app().messages.empty()) << "a whole paste says nothing";

    // A paste cut at the decoder's cap keeps its start and says so.
    app().input.clear();
    app().cursor = 0;
    // The second field marks a paste cut short by the decoder. The kept start is inserted, and an
    // Info notice is added.
    loop_->handle_terminal_event(term::PasteEvent{"start of a long paste", true});
    EXPECT_EQ(tui::to_utf8(app().input), "start of a long paste");
    ASSERT_EQ(app().messages.size(), 1u);
    EXPECT_EQ(app().messages.back().role, tui::ChatRole::Info);
    EXPECT_EQ(app().messages.back().text, "Paste too long: only its first 4 MiB were kept");
}

TEST_F(ChatLoopTest, ATurnDrawsHandlesOneKeyAndAllWorkerEvents) {
    io_.script_input("h");
    channel_.first.send(we::ProviderInfo{"M", std::nullopt});
    channel_.first.send(we::History{{{"loaded", std::nullopt, {}, tui::ChatRole::User}}, 0});
    // A single turn draws once, handles the scripted key and drains both queued worker events.
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, 1);
    EXPECT_EQ(tui::to_utf8(app().input), "h");
    EXPECT_EQ(app().model_name, "M");
    EXPECT_EQ(texts(), std::vector<std::string>{"loaded"});
}

}  // namespace
}  // namespace elvora::testing

namespace elvora::testing {
namespace {

// Keys already waiting are all taken before the next frame: a frame drawn
// between the characters of one emoji sequence would show half of it.
TEST_F(ChatLoopTest, InputAlreadyWaitingIsTakenBeforeTheNextFrame) {
    // Man, zero-width joiner, woman: typed, they may come in separate reads.
    io_.script_input("\xF0\x9F\x91\xA8\xE2\x80\x8D");
    // The sequence arrives in two reads. One turn takes both of them before it draws again.
    io_.script_input("\xF0\x9F\x91\xA9 ok");
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, 1);  // the first frame, before any input
    EXPECT_EQ(tui::to_utf8(app().input), "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 ok");
    // The next turn draws the input that the previous turn took.
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, 2);
}

// After a stop and a continue the terminal is in whatever state the stop or
// the shell left: the next turn enters raw mode and the screen modes again,
// clears the screen and draws the whole frame.
TEST_F(ChatLoopTest, AContinueEntersTheScreenAgainAndDrawsTheWholeFrame) {
    EXPECT_FALSE(turn());
    EXPECT_FALSE(turn());
    const int draws = draws_;
    io_.clear_output();
    io_.log.clear();
    // The continue flag makes the next turn turn raw mode on first. It then re-enters the screen
    // modes, clears the screen and draws a full frame.
    continued_ = true;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, draws + 1);
    ASSERT_FALSE(io_.log.empty());
    EXPECT_EQ(io_.log.front(), "raw on");
    const std::string out = io_.output();
    const std::string enter = std::string(term::kEnterAlternateScreen) + std::string(term::kEnableMouseCapture) +
                              std::string(term::kEnableBracketedPaste);
    EXPECT_EQ(out.find(enter), 0u) << out;
    const auto cleared = out.find("\x1b[2J");
    EXPECT_NE(cleared, std::string::npos) << "the whole frame is drawn anew";
    // Shown or hidden, as the frame has it: what matters is that it is written.
    EXPECT_NE(out.find("\x1b[?25", cleared), std::string::npos) << "the cursor's visibility is written again";

    io_.clear_output();
    EXPECT_FALSE(turn());
    // The flag was cleared on the first read, so the following turn writes nothing at all.
    EXPECT_EQ(draws_, draws + 1) << "once per continue";
    EXPECT_EQ(io_.output(), "");
}

TEST_F(ChatLoopTest, NoFrameWhileNothingChanges) {
    EXPECT_FALSE(turn());
    ASSERT_EQ(draws_, 1);
    for (int i = 0; i < 5; ++i) {
        // With nothing changed, turns spread over 5 s draw nothing.
        services_.advance(1s);
        EXPECT_FALSE(turn());
    }
    EXPECT_EQ(draws_, 1) << "idle turns draw nothing";

    io_.script_input("x");
    EXPECT_FALSE(turn());
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, 2) << "a key draws once";

    channel_.first.send(we::ProviderInfo{"M", std::nullopt});
    EXPECT_FALSE(turn());
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, 3) << "a worker event draws once";

    // Streaming with no text yet: the spinner shows, each step draws.
    const auto request = send("hi");
    EXPECT_FALSE(turn());
    const int before_spinner = draws_;
    // The reply has no text yet, so the spinner is visible and each 80 ms step draws a frame.
    services_.advance(80ms);
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, before_spinner + 1) << "a visible spinner step draws";
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, before_spinner + 1) << "no step, no frame";

    // Text revealed: each step that shows more draws; once all is shown the
    // hidden spinner no longer does.
    worker(we::TextDelta{"abc", request});
    // One second reveals all of "abc". After that the spinner is hidden and its steps no longer
    // draw.
    services_.advance(1s);
    EXPECT_FALSE(turn());
    EXPECT_EQ(pending(), "");
    const int after_text = draws_;
    for (int i = 0; i < 5; ++i) {
        services_.advance(80ms);
        EXPECT_FALSE(turn());
    }
    EXPECT_EQ(draws_, after_text) << "the spinner is not on the screen while text is";
}

TEST_F(ChatLoopTest, ShownRelativeTimesRedrawWhenTheyChange) {
    worker(we::History{{{"old", std::nullopt, services_.wall, tui::ChatRole::User}}, 0});
    app().show_timestamps = true;
    EXPECT_FALSE(turn());
    const int drawn = draws_;
    services_.advance(1s);
    // The wall clock moves separately from the monotonic clock. Only the shown text "just now"
    // versus "1m ago" decides whether a turn draws.
    services_.wall.seconds += 1;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn) << "still \"just now\"";
    services_.advance(1s);
    services_.wall.seconds += 60;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn + 1) << "\"1m ago\" is new";
}

// With times on, an idle chat draws again only when a time on screen
// changes its text: the messages scrolled out of view, old or new, never
// wake it, and between changes a turn draws nothing.
TEST_F(ChatLoopTest, IdleTimesRedrawOnlyWhenATimeOnScreenChanges) {
    const tui::WallTime start = services_.wall;
    std::vector<tui::ChatMessage> loaded;
    // Many messages made a second apart, then those that fill the screen,
    // made 30 s, 20 s and 10 s before the start: the first time on screen
    // to change is "1m ago" at start + 30 s, the next at start + 40 s.
    for (int i = 0; i < 600; ++i)
        loaded.push_back({"older " + std::to_string(i), std::nullopt, {start.seconds - 4000 + i, 0}, tui::ChatRole::User});
    // At start + 30 the messages aged 30 reach 60 s and read "1m ago". At start + 40 the ones aged
    // 20 do the same.
    for (int age : {30, 30, 30, 20, 20, 20, 10, 10})
        loaded.push_back({"recent", std::nullopt, {start.seconds - age, 0}, tui::ChatRole::Ivra});
    worker(we::History{std::move(loaded), 0});
    app().show_timestamps = true;
    EXPECT_FALSE(turn());
    const int drawn = draws_;

    // The hidden messages' ages go over a minute or an hour every second.
    for (int second = 1; second < 30; ++second) {
        services_.advance(1s);
        services_.wall.seconds = start.seconds + second;
        EXPECT_FALSE(turn());
    }
    EXPECT_EQ(draws_, drawn) << "no time on screen changed";
    services_.advance(1s);
    services_.wall.seconds = start.seconds + 30;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn + 1) << "the oldest on screen reads \"1m ago\"";
    // A second turn at the same time draws nothing more.
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn + 1);
    services_.advance(1s);
    services_.wall.seconds = start.seconds + 40;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn + 2) << "the next one reads \"1m ago\"";

    // A clock set back may make any shown time younger.
    services_.wall.seconds = start.seconds;
    EXPECT_FALSE(turn());
    EXPECT_EQ(draws_, drawn + 3);
}

}  // namespace
}  // namespace elvora::testing
