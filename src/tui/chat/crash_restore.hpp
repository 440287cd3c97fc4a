#pragma once
// Puts the terminal back whenever the chat dies or is stopped: on
// std::terminate (an uncaught exception in any thread) and on every signal
// whose default action ends the process (crashes such as SIGSEGV, SIGILL and
// SIGFPE, requests to end such as SIGTERM and SIGHUP, and the rest: SIGUSR1,
// SIGALRM, SIGXCPU, real-time signals, ...). The terminal mode is put back
// and the reset sequences written with async-signal-safe calls only, the
// cursor shown, then the signal takes its course. The stop signals (SIGTSTP,
// SIGTTIN, SIGTTOU) put the terminal back the same way and stop the process;
// once it is continued, the chat takes the terminal again (take_continued).

#include <string_view>

namespace elvora::tui {

class CrashRestore {
public:
    // Remembers the terminal mode of `tty_fd` (taken before raw mode) and the
    // handlers in force, and installs its own.
    explicit CrashRestore(int tty_fd, int screen_fd);
    ~CrashRestore();
    CrashRestore(const CrashRestore&) = delete;
    CrashRestore& operator=(const CrashRestore&) = delete;

    // Puts the previous handlers back; crashes no longer touch the terminal.
    void disarm();

    // True once after the process was continued (SIGCONT) since the last
    // call: the terminal was put back or drawn over meanwhile, and the chat
    // enters its screen modes again and redraws the whole frame.
    bool take_continued();

    // What a crash or a stop writes, in this order.
    static std::string_view reset_sequence();
};

}  // namespace elvora::tui
