/*
 * Drives the real terminal through POSIX calls: the constructor routes SIGWINCH into a self-pipe,
 * wait_input polls standard input together with that pipe, and enable_raw_mode keeps the first
 * termios it replaces for disable_raw_mode to restore. The pipe and the previous handler are
 * file-scope state, and writes and mode changes each hold their own mutex.
 */
#include "tui/terminal/posix_terminal_io.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace elvora::term {

namespace {

constexpr int kScreenFd = STDERR_FILENO;
constexpr int kInputFd = STDIN_FILENO;

// The self-pipe of SIGWINCH: the handler may only do async-signal-safe work.
int resize_pipe[2] = {-1, -1};
struct sigaction previous_winch_action;

// errno is saved and restored because write may change it under the code the signal interrupted; a
// failed write is ignored, since unread pipe bytes already report a resize.
extern "C" void on_window_change(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(resize_pipe[1], &byte, 1);
    errno = saved;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

PosixTerminalIo::PosixTerminalIo() {
    if (::pipe(resize_pipe) != 0) {
        setup_error_ = last_error();
        return;
    }
    // Non-blocking ends keep the handler from stalling on a full pipe and let wait_input drain
    // until read finds nothing; close-on-exec keeps child processes from inheriting them.
    for (int fd : resize_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes interrupted slow calls such as read resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, &previous_winch_action) != 0) setup_error_ = last_error();
}

// The previous handler is put back before the pipe closes, so on_window_change cannot write to a
// closed descriptor; the terminal also leaves raw mode.
PosixTerminalIo::~PosixTerminalIo() {
    ::sigaction(SIGWINCH, &previous_winch_action, nullptr);
    disable_raw_mode();
    for (int& fd : resize_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

std::error_code PosixTerminalIo::enable_raw_mode() {
    std::lock_guard lock(mode_mutex_);
    // Already raw: set it again, since a stop may have put the terminal
    // back meanwhile.
    if (saved_mode_) return ::tcsetattr(kInputFd, TCSANOW, &raw_mode_) != 0 ? last_error() : std::error_code{};
    termios original{};
    if (::tcgetattr(kInputFd, &original) != 0) return last_error();
    termios raw = original;
    ::cfmakeraw(&raw);
    // VMIN 1 and VTIME 0 make a read wait for at least one byte, with no timer; wait_input reads
    // only after poll reports input.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(kInputFd, TCSANOW, &raw) != 0) return last_error();
    saved_mode_ = original;
    raw_mode_ = raw;
    return {};
}

std::error_code PosixTerminalIo::disable_raw_mode() {
    std::lock_guard lock(mode_mutex_);
    if (!saved_mode_) return {};
    if (::tcsetattr(kInputFd, TCSANOW, &*saved_mode_) != 0) return last_error();
    saved_mode_.reset();
    return {};
}

std::error_code PosixTerminalIo::write(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    while (!bytes.empty()) {
        const auto n = ::write(kScreenFd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // On a non-blocking descriptor, waiting up to 100 ms for room and retrying keeps a
            // frame from being cut short.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{kScreenFd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code PosixTerminalIo::flush() {
    // Standard error is written without a user-space buffer; nothing waits.
    return {};
}

std::error_code PosixTerminalIo::size(TerminalSize& out) {
    winsize ws{};
    // Standard input is asked when standard error is not a terminal, for example when it is
    // redirected.
    if (::ioctl(kScreenFd, TIOCGWINSZ, &ws) != 0 && ::ioctl(kInputFd, TIOCGWINSZ, &ws) != 0) return last_error();
    out = {ws.ws_col, ws.ws_row};
    return {};
}

std::error_code PosixTerminalIo::wait_input(std::chrono::milliseconds timeout, std::string& bytes, bool& resized) {
    resized = false;
    pollfd fds[2] = {{kInputFd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, resize_pipe[0] >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? std::error_code{} : last_error();
    if (resize_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        // Several signals since the last call collapse into one resized flag.
        while (::read(resize_pipe[0], drain, sizeof drain) > 0) {
        }
        resized = true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const auto n = ::read(kInputFd, buf, sizeof buf);
        if (n < 0) return errno == EINTR || errno == EAGAIN ? std::error_code{} : last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);  // input closed: the chat cannot go on
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace elvora::term
