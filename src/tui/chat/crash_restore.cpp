#include "tui/chat/crash_restore.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <exception>
#include <string_view>

#include <termios.h>
#include <unistd.h>

#include "tui/terminal/terminal_modes.hpp"

namespace elvora::tui {

namespace {

// SIGINT and SIGQUIT too: in raw mode the keys no longer send them, but
// kill(1) from outside still does.
constexpr std::array<int, 7> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// CAN first: a frame cut by the signal may have left an escape sequence
// open, which would swallow the start of the next one. Then leave the
// alternate screen, mouse capture off, bracketed paste off, default cursor
// shape, and the cursor shown (a reply in progress hides it).
constexpr std::string_view kCancelSequence = "\x18";
constexpr std::array<std::string_view, 6> kResetWrites = {
    kCancelSequence, term::kLeaveAlternateScreen, term::kDisableMouseCapture, term::kDisableBracketedPaste,
    term::kDefaultCursorShape, term::kShowCursor};

// The same writes joined, built at compile time.
constexpr std::size_t reset_size() {
    std::size_t n = 0;
    for (std::string_view bytes : kResetWrites) n += bytes.size();
    return n;
}
constexpr std::array<char, reset_size()> kResetBytes = [] {
    std::array<char, reset_size()> out{};
    std::size_t at = 0;
    for (std::string_view bytes : kResetWrites)
        for (char c : bytes) out[at++] = c;
    return out;
}();
constexpr std::string_view kResetAll(kResetBytes.data(), kResetBytes.size());

// Process-wide: signal handlers cannot carry state of their own.
std::atomic<bool> g_armed{false};
int g_tty_fd = -1;
int g_screen_fd = -1;
bool g_have_mode = false;
termios g_mode{};
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
std::terminate_handler g_previous_terminate = nullptr;
bool g_installed = false;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Async-signal-safe: tcsetattr and write only. Runs at most once.
void restore_terminal_now() {
    if (!g_armed.exchange(false)) return;
    if (g_have_mode) (void)::tcsetattr(g_tty_fd, TCSANOW, &g_mode);
    for (std::string_view bytes : kResetWrites)
        if (!write_all(g_screen_fd, bytes)) break;
}

bool asks_to_end(int signal) { return signal == SIGTERM || signal == SIGHUP || signal == SIGINT || signal == SIGQUIT; }

void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    restore_terminal_now();
    // Back to the handler in force before the chat, then deliver the signal
    // again: it arrives once this handler returns. A request to end goes to
    // the default action when the handler before only took note of it (as an
    // interpreter's SIGINT handler does): the chat cannot go on once its
    // terminal was put back.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] != signal) continue;
        struct sigaction previous = g_previous_actions[i];
        const bool is_default = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        if (asks_to_end(signal) && !is_default) {
            previous = {};
            previous.sa_handler = SIG_DFL;
            sigemptyset(&previous.sa_mask);
        }
        ::sigaction(signal, &previous, nullptr);
    }
    ::raise(signal);
    errno = saved_errno;
}

[[noreturn]] void on_terminate() {
    restore_terminal_now();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

CrashRestore::CrashRestore(int tty_fd, int screen_fd) {
    g_tty_fd = tty_fd;
    g_screen_fd = screen_fd;
    g_have_mode = ::tcgetattr(tty_fd, &g_mode) == 0;
    g_previous_terminate = std::set_terminate(on_terminate);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        ::sigaction(kFatalSignals[i], nullptr, &g_previous_actions[i]);
        // An ignored signal (SIGHUP under nohup) stays ignored: it ends nothing.
        const bool ignored = (g_previous_actions[i].sa_flags & SA_SIGINFO) == 0 &&
                             g_previous_actions[i].sa_handler == SIG_IGN;
        if (!ignored) ::sigaction(kFatalSignals[i], &action, nullptr);
    }
    g_installed = true;
    g_armed.store(true);
}

CrashRestore::~CrashRestore() { disarm(); }

void CrashRestore::disarm() {
    if (!g_installed) return;
    g_installed = false;
    g_armed.store(false);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
    std::set_terminate(g_previous_terminate);
}

std::string_view CrashRestore::reset_sequence() { return kResetAll; }

}  // namespace elvora::tui
