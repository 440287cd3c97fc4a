#include "tui/chat/terminal_session.hpp"

#include <cstdlib>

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

std::error_code run_tui(const ElvoraClient& client, std::optional<std::string> runtime_uuid,
                        std::optional<std::string> model, std::optional<std::string> context_label,
                        std::optional<std::string> thread_id) {
    // Before the terminal is touched, so that its failure reads like any
    // other command's.
    if (auto error = load_markdown_renderer()) return error;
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

    auto [sender, receiver] = WorkerChannel::open();
    ChatShared shared;
    const std::optional<std::filesystem::path> history_file = history_path();
    TerminalChatServices services(client.clock(), terminal, history_file);
    std::error_code result;
    {
        ThreadedWorkerLauncher workers(sender, client, shared, client.clock());
        ChatLoop loop(
            ChatLoopParts{
                terminal,
                io,
                services,
                workers,
                shared,
                receiver,
                draw_chat,
                load_history(history_file),
                [&crash_restore] { crash_restore.disarm(); },
                [](int status) { std::_Exit(status); },
            },
            ChatStart{std::move(runtime_uuid), std::move(model), std::move(context_label), std::move(thread_id)});
        result = loop.run();
    }  // every worker has ended here

    (void)term::leave_chat_screen(io);
    (void)terminal.show_cursor();
    crash_restore.disarm();
    return result;
}

}  // namespace elvora::tui
