#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.hpp"
#include "tui/terminal/posix_terminal_io.hpp"

namespace elvora::term {
namespace {

// Runs in a child process whose standard input and standard error are the
// slave side of a pseudo-terminal; returns 0 when every check held, else the
// number of the failed check.
int check_on_pty(int master) {
    PosixTerminalIo io;
    if (io.setup_error()) return 1;

    if (io.enable_raw_mode()) return 2;
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return 3;
    if ((mode.c_lflag & (ICANON | ECHO | ISIG)) != 0) return 4;  // no line buffering, echo or signal keys

    // Input typed on the terminal, Ctrl+C included, arrives as bytes.
    if (::write(master, "a\x03\x1b[A", 5) != 5) return 5;
    std::string bytes;
    bool resized = false;
    for (int i = 0; i < 50 && bytes.size() < 5; ++i)
        if (io.wait_input(std::chrono::milliseconds(100), bytes, resized)) return 6;
    if (bytes != "a\x03\x1b[A") return 7;

    // A size change is reported through SIGWINCH.
    winsize ws{};
    ws.ws_col = 77;
    ws.ws_row = 21;
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return 8;
    ::raise(SIGWINCH);
    bytes.clear();
    if (io.wait_input(std::chrono::milliseconds(2000), bytes, resized) || !resized) return 9;
    TerminalSize size;
    if (io.size(size) || size.width != 77 || size.height != 21) return 10;

    // Writes reach the terminal as they are.
    if (io.write("\x1b[?1049hframe")) return 11;
    std::string seen;
    char buf[256];
    for (int i = 0; i < 50 && seen.find("frame") == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const auto n = ::read(master, buf, sizeof buf);
            if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (seen.find("\x1b[?1049hframe") == std::string::npos) return 12;

    // Leaving raw mode puts the saved mode back.
    if (io.disable_raw_mode()) return 13;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ICANON) == 0) return 14;
    return 0;
}

TEST(TuiPosixTerminal, RawModeInputResizeAndOutputOnAPseudoTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    const int failed = testing::run_in_child([&] {
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDERR_FILENO);
        return check_on_pty(master);
    });
    ::close(slave);
    ::close(master);
    ASSERT_GE(failed, 0) << "the child did not run or did not exit";
    EXPECT_EQ(failed, 0) << "check " << failed << " failed";
}

}  // namespace
}  // namespace elvora::term
