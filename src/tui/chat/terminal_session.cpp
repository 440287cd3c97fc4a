#include "tui/chat/terminal_session.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "tui/chat/chat_loop.hpp"
#include "tui/chat/chat_view.hpp"
#include "tui/chat/crash_restore.hpp"
#include "tui/chat/history_file.hpp"
#include "tui/render/markdown.hpp"
#include "tui/terminal/posix_terminal_io.hpp"
#include "tui/chat/terminal_chat_services.hpp"
#include "tui/terminal/terminal_modes.hpp"
#include "tui/chat/workers.hpp"

namespace elvora::tui {

namespace {

constexpr std::chrono::seconds kWorkersEndAfterFailure{2};

enum class SessionError { StdinNotATerminal = 1, StderrNotATerminal };

class SessionErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "terminal chat"; }
    std::string message(int code) const override {
        switch (static_cast<SessionError>(code)) {
            case SessionError::StdinNotATerminal:
                return "the terminal chat needs a terminal: standard input is not a terminal";
            case SessionError::StderrNotATerminal:
                return "the terminal chat needs a terminal: standard error is not a terminal";
        }
        return "terminal chat error";
    }
};

std::error_code make_error(SessionError e) {
    static const SessionErrorCategory category;
    return {static_cast<int>(e), category};
}

// For the unit tests of the failure path, and only in their build (never in
// the installed program): with ELVORA_TUI_FAULT_MARKER set, a frame that
// shows a reply holding that text (streamed or ended) fails as a renderer
// failure would.
ChatDrawer drawer_from_environment() {
#ifndef ELVORA_TEST_HOOKS
    return draw_chat;
#else
    const char* marker = std::getenv("ELVORA_TUI_FAULT_MARKER");
    if (marker == nullptr || marker[0] == '\0') return draw_chat;
    return [marker = std::string(marker)](const App& app, term::Frame& frame) {
        const bool shown = app.revealed_text.find(marker) != std::string::npos ||
                           (!app.messages.empty() && app.messages.back().text.find(marker) != std::string::npos);
        if (shown)
            throw std::runtime_error("injected fault at \"" + marker + "\"");
        return draw_chat(app, frame);
    };
#endif
}

// Runs a function when the scope it is declared in ends, however it ends.
template <typename F>
class AtScopeEnd {
public:
    explicit AtScopeEnd(F f) : f_(std::move(f)) {}
    ~AtScopeEnd() { f_(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    F f_;
};

}  // namespace

std::error_code run_tui(const ElvoraClient& client, std::optional<std::string> runtime_uuid,
                        std::optional<std::string> model, std::optional<std::string> context_label,
                        std::optional<std::string> thread_id) {
    // Before the terminal is touched, so that its failure reads like any
    // other command's.
    if (auto error = load_markdown_renderer()) return error;
    // Before anything is written: without a terminal there is nothing to draw
    // on, and no escape sequence may end up in a file or a pipe.
    if (::isatty(STDIN_FILENO) == 0) return make_error(SessionError::StdinNotATerminal);
    if (::isatty(STDERR_FILENO) == 0) return make_error(SessionError::StderrNotATerminal);
    term::PosixTerminalIo io;
    if (auto error = io.setup_error()) return error;
    // Taken before raw mode, so a crash puts back the mode the user had.
    CrashRestore crash_restore(STDIN_FILENO, STDERR_FILENO);
    // Without raw mode there is no terminal to put back; after it, a failed
    // step undoes what was done.
    if (auto error = io.enable_raw_mode()) return error;
    if (auto error = term::enter_chat_screen(io)) {
        (void)term::leave_chat_screen(io);
        return error;
    }
    term::Terminal terminal(io, term::color_output_from_environment());
    if (auto error = terminal.init()) {
        (void)term::leave_chat_screen(io);
        return error;
    }

    // Every way out puts the terminal back before anything else happens: the
    // caller prints an error on the normal screen, and waiting for the
    // workers may take a while. A throw before the loop runs is a way out too.
    bool restored = false;
    const auto restore = [&] {
        if (std::exchange(restored, true)) return;
        (void)term::leave_chat_screen(io);
        (void)terminal.show_cursor();
        crash_restore.disarm();
    };
    const AtScopeEnd restore_at_end(restore);

    auto [sender, receiver] = WorkerChannel::open();
    ChatShared shared;
    const std::optional<std::filesystem::path> history_file = history_path();
    TerminalChatServices services(client.clock(), terminal, history_file);
    std::error_code result;
    std::exception_ptr failure;
    {
        ThreadedWorkerLauncher workers(sender, client, shared, client.clock());
        try {
            ChatLoop loop(
                ChatLoopParts{
                    terminal,
                    io,
                    services,
                    workers,
                    shared,
                    receiver,
                    drawer_from_environment(),
                    load_history(history_file),
                    // The loop put the terminal back itself when the user quit.
                    [&] {
                        restored = true;
                        crash_restore.disarm();
                    },
                    [](int status) { std::_Exit(status); },
                    [&] { return crash_restore.take_continued(); },
                },
                ChatStart{std::move(runtime_uuid), std::move(model), std::move(context_label), std::move(thread_id)});
            result = loop.run();
        } catch (...) {
            // Out of memory in a large reply, a renderer failure: the replies
            // in progress stop at their next event, the terminal comes back
            // now, and the failure goes on to the caller once the workers end.
            failure = std::current_exception();
            shared.cancel_generation.store(shared.request_counter.load());
            restore();
            // A reply held open by the server would keep its worker, and the
            // caller, waiting without end: as at a quit after a cancel, the
            // process then ends at once, with the error on the normal screen.
            if (!workers.all_ended_within(kWorkersEndAfterFailure)) {
                std::string message = "unknown error";
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    message = e.what();
                } catch (...) {
                }
                const std::string line = "Error: " + message + "\n";
                (void)!::write(STDERR_FILENO, line.data(), line.size());
                std::_Exit(1);
            }
        }
        if (!failure) restore();
    }  // every worker has ended here

    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace elvora::tui
