// The terminal session on a pseudo-terminal: a crash or fatal signal puts
// the terminal back before the process dies, and a whole chat against the
// fake instance leaves the terminal as it found it and standard output empty.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "fake_instance.hpp"
#include "tui/chat/crash_restore.hpp"
#include "tui/chat/terminal_session.hpp"

namespace elvora::testing {
namespace {

using namespace std::chrono_literals;

struct Pty {
    Pty() {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error(std::strerror(errno));
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Reads what the child writes until `until` appears, the terminal
    // closes, or the time is up.
    std::string read_until(const std::string& until, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[4096];
                const auto n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                seen.append(buf, static_cast<std::size_t>(n));
                if (!until.empty() && seen.find(until) != std::string::npos) break;
            }
        }
        return seen;
    }
    // Reads what the child writes while waiting up to 15 s for it to end; a
    // child still running then is killed and false returned.
    bool drain_until_exit(pid_t child, int& status) {
        for (int i = 0; i < 150; ++i) {
            read_until("", 100ms);
            if (::waitpid(child, &status, WNOHANG) == child) return true;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    // The output without escape sequences.
    std::string plain() const {
        std::string out;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] != '\x1b') {
                out += seen[i];
                continue;
            }
            if (i + 1 < seen.size() && seen[i + 1] == '[') {
                i += 2;
                while (i < seen.size() && !(seen[i] >= 0x40 && seen[i] <= 0x7e)) ++i;
            } else if (i + 1 < seen.size() && seen[i + 1] == ']') {
                while (i < seen.size() && seen[i] != '\x07') ++i;
            }
        }
        return out;
    }
    bool cooked() const {
        termios mode{};
        return ::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }
    int master = -1;
    int slave = -1;
    std::string seen;
};

void make_raw(int fd) {
    termios mode{};
    ::tcgetattr(fd, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
}

TEST(TuiSession, CrashesAndFatalSignalsRestoreTheTerminalFirst) {
    struct Case {
        const char* name;
        void (*die)();
        int signal;
        void (*prepare)() = nullptr;  // before the chat's handlers are installed
    };
    const std::vector<Case> cases = {
        {"SIGTERM", [] { ::raise(SIGTERM); }, SIGTERM},
        {"SIGHUP", [] { ::raise(SIGHUP); }, SIGHUP},
        {"SIGSEGV", [] { ::raise(SIGSEGV); }, SIGSEGV},
        {"SIGBUS", [] { ::raise(SIGBUS); }, SIGBUS},
        // Every other signal whose default action ends the process.
        {"SIGILL", [] { ::raise(SIGILL); }, SIGILL},
        {"SIGFPE", [] { ::raise(SIGFPE); }, SIGFPE},
        {"SIGTRAP", [] { ::raise(SIGTRAP); }, SIGTRAP},
        {"SIGSYS", [] { ::raise(SIGSYS); }, SIGSYS},
        {"SIGXCPU", [] { ::kill(::getpid(), SIGXCPU); }, SIGXCPU},
        // The harness may have left this one ignored, as an interpreter does.
        {"SIGXFSZ", [] { ::kill(::getpid(), SIGXFSZ); }, SIGXFSZ, [] { ::signal(SIGXFSZ, SIG_DFL); }},
        {"SIGUSR1", [] { ::kill(::getpid(), SIGUSR1); }, SIGUSR1},
        {"SIGUSR2", [] { ::kill(::getpid(), SIGUSR2); }, SIGUSR2},
        {"SIGALRM", [] { ::kill(::getpid(), SIGALRM); }, SIGALRM},
        {"SIGVTALRM", [] { ::kill(::getpid(), SIGVTALRM); }, SIGVTALRM},
        {"SIGPROF", [] { ::kill(::getpid(), SIGPROF); }, SIGPROF},
        {"SIGIO", [] { ::kill(::getpid(), SIGIO); }, SIGIO},
        {"a real-time signal", [] { ::kill(::getpid(), SIGRTMIN + 1); }, SIGRTMIN + 1},
        // A write to a pipe nobody reads, where SIGPIPE has its default action.
        {"SIGPIPE", [] {
             int p[2];
             if (::pipe(p) != 0) return;
             ::close(p[0]);
             (void)!::write(p[1], "x", 1);
         }, SIGPIPE, [] { ::signal(SIGPIPE, SIG_DFL); }},
        // In raw mode these come only from outside (kill -INT, kill -QUIT).
        {"SIGINT", [] { ::kill(::getpid(), SIGINT); }, SIGINT},
        {"SIGQUIT", [] { ::kill(::getpid(), SIGQUIT); }, SIGQUIT},
        // A host whose handler only takes note (an interpreter's SIGINT
        // handler): the chat cannot go on with its terminal put back, so the
        // signal's default action ends it.
        {"SIGINT over a handler that only takes note", [] { ::kill(::getpid(), SIGINT); }, SIGINT,
         [] { ::signal(SIGINT, [](int) {}); }},
        {"abort", [] { std::abort(); }, SIGABRT},
        {"exception in a worker thread", [] { std::thread([] { throw std::runtime_error("worker failed"); }).join(); },
         SIGABRT},
    };
    for (const auto& c : cases) {
        Pty pty;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pty.slave, STDIN_FILENO);
            ::dup2(pty.slave, STDERR_FILENO);
            if (c.prepare != nullptr) c.prepare();
            tui::CrashRestore restore(STDIN_FILENO, STDERR_FILENO);
            make_raw(STDIN_FILENO);
            (void)!::write(STDERR_FILENO, "\x1b[?1049hchat", 12);
            c.die();
            ::_exit(99);
        }
        const std::string out = pty.read_until(std::string(tui::CrashRestore::reset_sequence()), 10s);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Under the address sanitizer its own fault handler ends the process
        // once ours has passed the signal on: with an exit status, or with an
        // abort when it is told to abort on errors.
#if defined(__SANITIZE_ADDRESS__)
        const bool ended_by_sanitizer = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
#else
        const bool ended_by_sanitizer = false;
#endif
        if (ended_by_sanitizer) {
            // nothing more to learn from the status
        } else if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 99) << c.name;
        EXPECT_NE(out.find(tui::CrashRestore::reset_sequence()), std::string::npos) << c.name;
        const auto left = out.find("\x1b[?1049l");
        EXPECT_NE(left, std::string::npos) << c.name;
        EXPECT_NE(out.find("\x1b[?25h", left), std::string::npos) << c.name << ": the cursor is shown";
        EXPECT_TRUE(pty.cooked()) << c.name;
        if (std::string(c.name).rfind("exception", 0) == 0)
            EXPECT_LT(out.find(tui::CrashRestore::reset_sequence()), out.find("worker failed"))
                << "restored before the message is printed";
    }
}

// Where the host gave a signal an action of its own (SIGPIPE ignored, as an
// interpreter does; SIGUSR1 handled), the chat leaves it: a write to a closed
// pipe sees EPIPE, and neither signal touches the terminal.
TEST(TuiSession, SignalsTheHostIgnoresOrHandlesKeepTheirAction) {
    Pty pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pty.slave, STDIN_FILENO);
        ::dup2(pty.slave, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_IGN);
        static volatile sig_atomic_t noted = 0;
        ::signal(SIGUSR1, [](int) { noted = 1; });
        tui::CrashRestore restore(STDIN_FILENO, STDERR_FILENO);
        make_raw(STDIN_FILENO);
        int p[2];
        if (::pipe(p) != 0) ::_exit(2);
        ::close(p[0]);
        const bool epipe = ::write(p[1], "x", 1) < 0 && errno == EPIPE;
        ::kill(::getpid(), SIGUSR1);
        ::_exit(epipe && noted == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(pty.drain_until_exit(child, status));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "EPIPE seen and the host's handler ran";
    EXPECT_EQ(pty.seen.find("\x1b[?1049l"), std::string::npos) << "the terminal was not touched";
}

// Waits up to 10 s for the child to stop or end; true when it stopped.
bool wait_stopped(pid_t child, int& status) {
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(child, &status, WNOHANG | WUNTRACED) == child) return WIFSTOPPED(status);
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A stop signal puts the terminal back and stops the process as the signal
// does; once continued, the chat is told so, once.
TEST(TuiSession, StopSignalsRestoreTheTerminalThenStop) {
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        Pty pty;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process group of its own whose parent is in another one of the
            // same session: a stop is not dropped as it would be for an
            // orphaned group.
            ::setpgid(0, 0);
            ::dup2(pty.slave, STDIN_FILENO);
            ::dup2(pty.slave, STDERR_FILENO);
            tui::CrashRestore restore(STDIN_FILENO, STDERR_FILENO);
            make_raw(STDIN_FILENO);
            (void)!::write(STDERR_FILENO, "\x1b[?1049hchat", 12);
            const bool before = restore.take_continued();
            ::raise(signal);
            const bool after = restore.take_continued();
            const bool again = restore.take_continued();
            ::_exit(!before && after && !again ? 0 : 1);
        }
        int status = 0;
        ASSERT_TRUE(wait_stopped(child, status)) << strsignal(signal);
        EXPECT_EQ(WSTOPSIG(status), signal);
        const std::string out = pty.read_until(std::string(tui::CrashRestore::reset_sequence()), 5s);
        EXPECT_NE(out.find(tui::CrashRestore::reset_sequence()), std::string::npos) << strsignal(signal);
        EXPECT_TRUE(pty.cooked()) << strsignal(signal);
        ::kill(child, SIGCONT);
        ASSERT_TRUE(pty.drain_until_exit(child, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signal) << ": told of the continue once";
    }
}

class TuiSessionChat : public FakeInstanceTest {};

// The whole chat stopped with SIGTSTP and continued: the terminal is put back
// while it is stopped; once continued, raw mode, the screen modes and a whole
// frame come back, and typing goes to the input line again.
TEST_F(TuiSessionChat, StopAndContinueGiveTheTerminalBackThenTakeItAgain) {
    const std::string home = ::testing::TempDir() + "tui-stop-" + std::to_string(::getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    Pty pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(pty.slave, STDIN_FILENO);
        ::dup2(pty.slave, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        auto client = fake().client();
        const auto error = tui::run_tui(*client, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ::_exit(error ? 1 : 0);
    }
    // A failed assertion returns early: the chat, stopped or not, must not
    // outlive the test (it holds a copy of the terminal's master side).
    struct EndChild {
        pid_t pid;
        bool reaped = false;
        ~EndChild() {
            if (reaped) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } end_child{child};
    pty.read_until("", 1s);
    ASSERT_EQ(::write(pty.master, "draft", 5), 5);
    pty.read_until("", 1s);
    ASSERT_NE(pty.plain().find("draft"), std::string::npos);
    EXPECT_FALSE(pty.cooked());

    ::kill(child, SIGTSTP);
    int status = 0;
    ASSERT_TRUE(wait_stopped(child, status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    pty.read_until(std::string(tui::CrashRestore::reset_sequence()), 5s);
    EXPECT_NE(pty.seen.find(tui::CrashRestore::reset_sequence()), std::string::npos);
    EXPECT_TRUE(pty.cooked());

    pty.seen.clear();
    ::kill(child, SIGCONT);
    pty.read_until("draft", 5s);
    const std::string& out = pty.seen;
    const auto enter = out.find("\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h");
    ASSERT_NE(enter, std::string::npos) << "the screen modes again";
    const auto cleared = out.find("\x1b[2J", enter);
    ASSERT_NE(cleared, std::string::npos) << "a whole frame";
    EXPECT_NE(out.find("draft", cleared), std::string::npos) << "the input line is drawn again";
    EXPECT_FALSE(pty.cooked()) << "raw mode again";

    pty.seen.clear();
    ASSERT_EQ(::write(pty.master, "XYZ", 3), 3);
    pty.read_until("XYZ", 5s);
    EXPECT_NE(pty.plain().find("XYZ"), std::string::npos) << "typing reaches the input line";
    ASSERT_EQ(::write(pty.master, "\x03", 1), 1);
    const bool ended = pty.drain_until_exit(child, status);
    end_child.reaped = true;  // waited for either way
    ASSERT_TRUE(ended) << "the chat did not end on Ctrl+C";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(pty.cooked());
    std::filesystem::remove_all(home);
}

TEST_F(TuiSessionChat, AWholeChatLeavesTheTerminalRestoredAndStandardOutputEmpty) {
    const std::string home = ::testing::TempDir() + "tui-session-" + std::to_string(::getpid());
    const std::string stdout_file = home + "-stdout";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    Pty pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pty.slave, STDIN_FILENO);
        ::dup2(pty.slave, STDERR_FILENO);
        const int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        auto client = fake().client();
        const auto error = tui::run_tui(*client, std::nullopt, std::nullopt, std::string("workspace:w"), std::nullopt);
        ::_exit(error ? 1 : 0);
    }
    pty.read_until("", 1s);
    ASSERT_EQ(::write(pty.master, "hello\r", 6), 6);
    // The reply is short and revealed within a second; the screen only
    // receives changed cells, so the words arrive apart.
    pty.read_until("", 4s);
    EXPECT_NE(pty.plain().find("said"), std::string::npos) << pty.plain();
    ASSERT_EQ(::write(pty.master, "\x03", 1), 1);
    // Read while the chat ends, then what is left.
    int status = 0;
    if (!pty.drain_until_exit(child, status)) FAIL() << "the chat did not end on Ctrl+C";
    pty.read_until("", 500ms);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string& out = pty.seen;
    const auto enter = out.find("\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h");
    EXPECT_EQ(enter, 0u) << "the screen modes come first";
    const std::string reset = "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[0 q";
    const auto restored = out.find(reset);
    EXPECT_NE(restored, std::string::npos);
    EXPECT_EQ(out.find(reset, restored + 1), std::string::npos) << "put back once";
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h") << "the cursor is shown last";
    EXPECT_TRUE(pty.cooked());
    EXPECT_EQ(std::filesystem::file_size(stdout_file), 0u);

    const std::string history = home + "/.elvora-tools/history";
    std::ifstream in(history);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "hello");
    struct stat st {};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove_all(home);
    std::filesystem::remove(stdout_file);
}

// Without a terminal on standard input or standard error the chat says so
// and writes nothing to the one terminal it may have.
TEST_F(TuiSessionChat, NoTerminalIsReportedWithoutWritingToTheTerminal) {
    struct Case {
        const char* name;
        bool stdin_is_tty;
        const char* message;
    } cases[] = {
        {"standard input", false, "the terminal chat needs a terminal: standard input is not a terminal"},
        {"standard error", true, "the terminal chat needs a terminal: standard error is not a terminal"},
    };
    for (const auto& c : cases) {
        Pty pty;
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(c.stdin_is_tty ? pty.slave : null, STDIN_FILENO);
            ::dup2(c.stdin_is_tty ? null : pty.slave, STDERR_FILENO);
            ::dup2(pty.slave, STDOUT_FILENO);
            const auto client = fake().client();
            const auto error = tui::run_tui(*client, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            const std::string message = error.message();
            (void)!::write(report[1], message.data(), message.size());
            ::_exit(error ? 1 : 0);
        }
        ::close(report[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string message;
        char buf[256];
        for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
        ::close(report[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(pty.read_until("", 200ms), "") << c.name;
        EXPECT_TRUE(pty.cooked()) << c.name;
    }
}

// A failure that leaves the loop (a renderer failure, running out of memory
// in a large reply) puts the terminal back before it goes on to the caller.
TEST_F(TuiSessionChat, AFailureInTheLoopRestoresTheTerminalBeforeItReachesTheCaller) {
    const std::string home = ::testing::TempDir() + "tui-failure-" + std::to_string(::getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    Pty pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pty.slave, STDIN_FILENO);
        ::dup2(pty.slave, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("ELVORA_TUI_FAULT_MARKER", "said", 1);
        auto client = fake().client();
        try {
            (void)tui::run_tui(*client, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        } catch (const std::exception& e) {
            const std::string text = std::string("caught: ") + e.what();
            (void)!::write(STDERR_FILENO, text.data(), text.size());
            ::_exit(3);
        }
        ::_exit(0);
    }
    pty.read_until("", 1s);
    ASSERT_EQ(::write(pty.master, "hello\r", 6), 6);
    int status = 0;
    if (!pty.drain_until_exit(child, status)) FAIL() << "the failure did not end the chat";
    pty.read_until("caught", 500ms);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string& out = pty.seen;
    const std::string reset = "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[0 q";
    const auto restored = out.find(reset);
    const auto caught = out.find("caught: ");
    ASSERT_NE(restored, std::string::npos);
    ASSERT_NE(caught, std::string::npos);
    EXPECT_LT(restored, caught);
    EXPECT_NE(out.find("\x1b[?25h", restored), std::string::npos);
    EXPECT_LT(out.find("\x1b[?25h", restored), caught) << "the cursor is shown before the error";
    EXPECT_TRUE(pty.cooked());
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace elvora::testing
