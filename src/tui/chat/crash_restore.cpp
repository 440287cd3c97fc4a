#include "tui/chat/crash_restore.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <exception>
#include <string_view>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "tui/terminal/terminal_modes.hpp"

namespace elvora::tui {

namespace {

// What a signal does to the chat, by what its default action is.
enum class Watch : unsigned char {
    None,
    // A crash: after the terminal is back the handler in force before (a
    // sanitizer's, an interpreter's fault reporter) still runs.
    Fault,
    // A request to end: it ends the chat even when the handler before only
    // took note of it (as an interpreter's SIGINT handler does), since the
    // chat cannot go on once its terminal was put back.
    EndRequest,
    // Ends the process by default, but is the host's to use: watched only
    // while its action is the default one (SIGPIPE stays ignored under an
    // interpreter that ignores it, so writes to a closed pipe see EPIPE).
    EndsByDefault,
    // Stops the process by default: the terminal is put back, the process
    // stops, and the chat takes the terminal again once continued.
    Stop,
};

constexpr std::array kFaults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::array kEndRequests = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array kEndingByDefault = {
    SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::array kStops = {SIGTSTP, SIGTTIN, SIGTTOU};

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
std::atomic<bool> g_continued{false};
int g_tty_fd = -1;
int g_screen_fd = -1;
bool g_have_mode = false;
termios g_mode{};
std::array<Watch, NSIG> g_watch{};
std::array<bool, NSIG> g_ours{};
std::array<struct sigaction, NSIG> g_previous_actions{};
struct sigaction g_previous_continue {};
std::terminate_handler g_previous_terminate = nullptr;
bool g_installed = false;

static_assert(std::atomic<bool>::is_always_lock_free, "the handlers use these atomics");

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Async-signal-safe: tcsetattr and write only.
void put_terminal_back() {
    if (g_have_mode) (void)::tcsetattr(g_tty_fd, TCSANOW, &g_mode);
    for (std::string_view bytes : kResetWrites)
        if (!write_all(g_screen_fd, bytes)) break;
}

// For the ways out: runs at most once.
void restore_terminal_now() {
    if (g_armed.exchange(false)) put_terminal_back();
}

bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool is_ignored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    restore_terminal_now();
    // Back to the handler in force before the chat (or the default action),
    // then deliver the signal again: it arrives once this handler returns.
    if (signal > 0 && signal < NSIG) {
        struct sigaction next = g_previous_actions[static_cast<std::size_t>(signal)];
        if (g_watch[static_cast<std::size_t>(signal)] != Watch::Fault && !is_default(next)) {
            next = {};
            next.sa_handler = SIG_DFL;
            sigemptyset(&next.sa_mask);
        }
        ::sigaction(signal, &next, nullptr);
    }
    ::raise(signal);
    errno = saved_errno;
}

void on_stop_signal(int signal) {
    const int saved_errno = errno;
    // Only the foreground job owns the terminal: one stopped for reading or
    // setting it from the background leaves it to the job that has it. A
    // terminal without job control for this process (not its controlling
    // one) is ours.
    const pid_t foreground = ::tcgetpgrp(g_tty_fd);
    if (g_armed.load() && (foreground < 0 || foreground == ::getpgrp())) put_terminal_back();
    // Stop as the signal's default action does: it is blocked while this
    // handler runs, so it is raised, then let through.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal, &stop, &ours);
    ::raise(signal);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    // Continued (or never stopped: the kernel drops a stop sent to an
    // orphaned process group); either way the chat takes its terminal again.
    ::sigaction(signal, &ours, nullptr);
    g_continued.store(true);
    errno = saved_errno;
}

void on_continue(int signal, siginfo_t* info, void* context) {
    g_continued.store(true);
    const struct sigaction& previous = g_previous_continue;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
}

[[noreturn]] void on_terminate() {
    restore_terminal_now();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void watch(int signal, Watch kind) { g_watch[static_cast<std::size_t>(signal)] = kind; }

}  // namespace

CrashRestore::CrashRestore(int tty_fd, int screen_fd) {
    g_tty_fd = tty_fd;
    g_screen_fd = screen_fd;
    g_have_mode = ::tcgetattr(tty_fd, &g_mode) == 0;
    g_previous_terminate = std::set_terminate(on_terminate);

    g_watch.fill(Watch::None);
    for (int s : kFaults) watch(s, Watch::Fault);
    for (int s : kEndRequests) watch(s, Watch::EndRequest);
    for (int s : kEndingByDefault) watch(s, Watch::EndsByDefault);
    for (int s = SIGRTMIN; s <= SIGRTMAX && s < NSIG; ++s) watch(s, Watch::EndsByDefault);
    for (int s : kStops) watch(s, Watch::Stop);

    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (int s : kStops) sigaddset(&stop.sa_mask, s);
    stop.sa_flags = SA_RESTART;  // a read or a write the stop cut short goes on
    for (int s = 1; s < NSIG; ++s) {
        const auto i = static_cast<std::size_t>(s);
        g_ours[i] = false;
        if (g_watch[i] == Watch::None) continue;
        if (::sigaction(s, nullptr, &g_previous_actions[i]) != 0) continue;
        // An ignored signal (SIGHUP under nohup) stays ignored: it ends nothing.
        if (is_ignored(g_previous_actions[i])) continue;
        if (g_watch[i] == Watch::EndsByDefault && !is_default(g_previous_actions[i])) continue;
        g_ours[i] = ::sigaction(s, g_watch[i] == Watch::Stop ? &stop : &fatal, nullptr) == 0;
    }
    struct sigaction resume {};
    resume.sa_sigaction = on_continue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(SIGCONT, &resume, &g_previous_continue);
    g_continued.store(false);
    g_installed = true;
    g_armed.store(true);
}

CrashRestore::~CrashRestore() { disarm(); }

void CrashRestore::disarm() {
    if (!g_installed) return;
    g_installed = false;
    g_armed.store(false);
    for (std::size_t i = 1; i < g_ours.size(); ++i)
        if (std::exchange(g_ours[i], false)) ::sigaction(static_cast<int>(i), &g_previous_actions[i], nullptr);
    ::sigaction(SIGCONT, &g_previous_continue, nullptr);
    std::set_terminate(g_previous_terminate);
}

bool CrashRestore::take_continued() { return g_continued.exchange(false); }

std::string_view CrashRestore::reset_sequence() { return kResetAll; }

}  // namespace elvora::tui
