/*
 * Switches the terminal into and out of the chat screen's modes, one write per sequence and a
 * flush at the end.
 */
#include "tui/terminal/terminal_modes.hpp"

namespace elvora::term {

std::error_code enter_chat_screen(TerminalIo& io) {
    // Raw mode comes first, so a failure there leaves the screen untouched.
    if (auto e = io.enable_raw_mode()) return e;
    for (std::string_view s : {kEnterAlternateScreen, kEnableMouseCapture, kEnableBracketedPaste})
        if (auto e = io.write(s)) return e;
    return io.flush();
}

std::error_code leave_chat_screen(TerminalIo& io) {
    if (auto e = io.disable_raw_mode()) return e;
    for (std::string_view s : {kLeaveAlternateScreen, kDisableMouseCapture, kDisableBracketedPaste, kDefaultCursorShape})
        if (auto e = io.write(s)) return e;
    return io.flush();
}

}  // namespace elvora::term
