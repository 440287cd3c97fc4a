#pragma once
// Putting the terminal into the state the chat screen needs and back.

#include <string_view>
#include <system_error>

#include "tui/terminal/terminal_io.hpp"

namespace elvora::term {

inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
// Button presses, button-motion and any-motion tracking, then the urxvt and
// SGR coordinate encodings.
inline constexpr std::string_view kEnableMouseCapture = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";

inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kDisableMouseCapture = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";
inline constexpr std::string_view kDefaultCursorShape = "\x1b[0 q";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// Raw mode, then the alternate screen, mouse capture and bracketed paste, each
// one write, then a flush. Stops at the first failure and returns it; what
// was done by then stays done.
std::error_code enter_chat_screen(TerminalIo& io);

// Leaves raw mode, then writes the alternate-screen, mouse, paste and
// default-cursor-shape resets, each one write, and flushes. Stops at the first
// failure and returns it. Running it twice leaves the terminal as once does.
std::error_code leave_chat_screen(TerminalIo& io);

}  // namespace elvora::term
