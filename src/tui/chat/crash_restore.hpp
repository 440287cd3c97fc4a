#pragma once
// Puts the terminal back when the chat dies: on std::terminate (an uncaught
// exception in any thread) and on SIGSEGV, SIGABRT, SIGBUS, SIGTERM, SIGHUP,
// SIGINT and SIGQUIT. The terminal mode is put back and the reset sequences
// written with async-signal-safe calls only, the cursor shown, then the
// previous handler runs.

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

    // What a crash writes, in this order.
    static std::string_view reset_sequence();
};

}  // namespace elvora::tui
