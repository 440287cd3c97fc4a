#pragma once
// The real terminal: the screen is standard error, input is standard input,
// raw mode is set through termios on standard input, and SIGWINCH reaches
// wait_input through a self-pipe.

#include <mutex>
#include <optional>

#include <termios.h>

#include "tui/terminal/terminal_io.hpp"

namespace elvora::term {

class PosixTerminalIo final : public TerminalIo {
public:
    // Installs the SIGWINCH handler; the previous one is put back on destruction.
    PosixTerminalIo();
    ~PosixTerminalIo() override;
    PosixTerminalIo(const PosixTerminalIo&) = delete;
    PosixTerminalIo& operator=(const PosixTerminalIo&) = delete;

    // The error of the constructor's set-up, if it failed.
    std::error_code setup_error() const { return setup_error_; }

    std::error_code enable_raw_mode() override;
    std::error_code disable_raw_mode() override;
    std::error_code write(std::string_view bytes) override;
    std::error_code flush() override;
    std::error_code size(TerminalSize& out) override;
    std::error_code wait_input(std::chrono::milliseconds timeout, std::string& bytes, bool& resized) override;

private:
    std::mutex write_mutex_;  // one frame or sequence at a time on standard error
    std::mutex mode_mutex_;
    std::optional<termios> saved_mode_;
    termios raw_mode_{};
    std::error_code setup_error_;
};

}  // namespace elvora::term
