#pragma once
// The seam between the terminal layer and the operating system: raw mode,
// writes to the screen, the screen size and waiting for input. The chat runs
// on PosixTerminalIo; tests drive it through a fake with scripted input.

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace elvora::term {

struct TerminalSize {
    int width = 0;
    int height = 0;
};

class TerminalIo {
public:
    virtual ~TerminalIo() = default;

    // Sets raw mode; when it is on already, sets it again (a stop of the
    // process may have put the terminal back meanwhile).
    virtual std::error_code enable_raw_mode() = 0;
    virtual std::error_code disable_raw_mode() = 0;
    // Writes all of `bytes` to the screen as one piece.
    virtual std::error_code write(std::string_view bytes) = 0;
    virtual std::error_code flush() = 0;
    virtual std::error_code size(TerminalSize& out) = 0;
    // Waits up to `timeout` for input or a change of the screen size. Appends
    // the input bytes that were ready to `bytes`, sets `resized` when the size
    // changed since the last call; returns with neither after the timeout.
    virtual std::error_code wait_input(std::chrono::milliseconds timeout, std::string& bytes, bool& resized) = 0;
    // The clock input waits are measured on; a signal can end a wait early.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

}  // namespace elvora::term
