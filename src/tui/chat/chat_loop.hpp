#pragma once
// The chat's event loop: each turn steps the spinner, reveals part of the
// streamed reply, draws a frame when something visible may have changed,
// waits briefly for terminal input and then handles every terminal event that
// is already readable and every waiting worker event, starts a due stop or
// reply worker, and leaves when the user quits. It alone owns the App.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "tui/chat/app.hpp"
#include "tui/chat/chat_services.hpp"
#include "tui/chat/drawn_frame.hpp"
#include "tui/terminal/event.hpp"
#include "tui/terminal/frame.hpp"
#include "tui/terminal/terminal.hpp"
#include "tui/chat/worker_channel.hpp"

namespace elvora::tui {

// What the loop shares with its workers.
struct ChatShared {
    std::atomic<std::uint64_t> request_counter{0};
    std::atomic<std::uint64_t> cancel_generation{0};  // the last cancelled reply's number
    ThreadSlot thread_slot;
};

// Starts the workers; each reports only through the channel.
class WorkerLauncher {
public:
    virtual ~WorkerLauncher() = default;
    virtual void start_provider_info(std::optional<std::string> model) = 0;
    virtual void start_conversation_loader(std::string thread_id, std::uint64_t request) = 0;
    virtual void start_stream(IvraChatRequest request, std::uint64_t request_number) = 0;
    virtual void start_stop(std::string thread_id) = 0;
    // Lets go of the workers that have ended; the loop calls it every turn.
    virtual void release_finished() {}
};

// Fills one frame from the chat state (draw_chat in the chat).
using ChatDrawer = std::function<DrawnFrame(const App&, term::Frame&)>;

// The texts the chat starts with.
struct ChatStart {
    std::optional<std::string> runtime_uuid;
    std::optional<std::string> model;
    std::optional<std::string> context_label;
    std::optional<std::string> thread_id;
};

struct ChatLoopParts {
    term::Terminal& terminal;
    term::TerminalIo& io;
    ChatServices& services;
    WorkerLauncher& workers;
    ChatShared& shared;
    WorkerChannel::Receiver& events;
    ChatDrawer draw;
    std::vector<std::string> history;  // loaded from the history file
    // Called once the terminal is restored at quit: crashes no longer need to restore it.
    std::function<void()> terminal_restored;
    // Ends the process without waiting for any worker.
    std::function<void(int status)> exit_process;
    // True once after the process was stopped and continued: the loop enters
    // the screen modes again and redraws the whole frame. None: never.
    std::function<bool()> take_continued = {};
};

class ChatLoop {
public:
    static constexpr std::chrono::milliseconds kPollTimeout{16};
    static constexpr std::chrono::milliseconds kSpinnerStep{80};
    static constexpr std::chrono::seconds kBellAfter{3};
    // Input already waiting is taken before the next frame, up to this many
    // events, so a flood of input still lets frames through.
    static constexpr int kMaxEventsPerTurn = 1024;

    ChatLoop(ChatLoopParts parts, ChatStart start);

    // Starts the provider-info worker, creates the App and, for a thread to
    // continue, starts the conversation loader.
    void start();
    // One turn; `finished` is set once the user has quit and the terminal is restored.
    std::error_code turn(bool& finished);
    // start(), then turns until the user quits or a terminal error.
    std::error_code run();

    App& app() { return app_; }

    // The steps of a turn, for tests. The first two say whether they changed
    // what the screen shows.
    bool advance_spinner();
    bool reveal();
    void handle_terminal_event(const term::Event& event);
    void handle_worker_event(WorkerEvent event);
    void start_due_workers();

private:
    void handle_key_press(const term::KeyEvent& key);
    void cancel();
    std::error_code quit_if_asked(bool& finished);
    std::error_code retake_terminal_if_continued();
    bool spinner_shown() const;
    bool shown_times_changed();

    ChatLoopParts parts_;
    ChatStart start_;
    App app_;
    bool needs_frame_ = true;  // nothing drawn yet, or the state changed since
    WallTime drawn_at_{};      // when the last frame was drawn
    std::optional<WallTime> times_change_at_;  // when a time it shows changes
};

}  // namespace elvora::tui
