/*
 * Copies text to the desktop clipboard by running an external tool as a child process.
 * clipboard_session_from_environment reports which display variables are set.
 * find_clipboard_command turns that into an ordered list of tools and returns the first one found
 * as an executable file, with argv[0] set to its absolute path. run_clipboard_command hands the
 * child one end of a socket pair through SpawnSetup, writes the text into the other end, closes
 * it, and polls for the child's exit. A single deadline bounds both the write and the wait; past
 * it the child is killed. How the child ended is reported before any write error.
 */
#include "tui/chat/clipboard_command.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/spawn.hpp"

namespace elvora::tui {

namespace {

// True only when the variable exists and is not empty, so DISPLAY="" counts as no session.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The text after the last slash, or the whole string when there is none: "/usr/bin/xclip" gives
// "xclip". Used only to prefix error messages.
std::string basename_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes the descriptor when it goes out of scope.
struct Fd {
    // -1 means no descriptor, so reset can be called early and the destructor will not close
    // twice.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Writes all of `text`, waiting for the reader at most until `deadline`.
// MSG_NOSIGNAL: a tool that exits early must not end the chat with SIGPIPE.
std::optional<std::string> send_all(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
    while (!text.empty()) {
        // MSG_DONTWAIT keeps send from blocking, so the deadline is enforced here by poll and not
        // left to the kernel.
        const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A partial write leaves the rest of the text for the next pass.
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The socket buffer is still full at the deadline, so the tool stopped reading.
            // Milliseconds are truncated, so less than 1 ms left already counts as none.
            if (left.count() <= 0) return std::string("did not read its input");
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        // Any other error ends the write, for example EPIPE once the tool has closed its end.
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace

ClipboardSession clipboard_session_from_environment() { return {set("WAYLAND_DISPLAY"), set("DISPLAY")}; }

std::optional<ClipboardCommand> find_clipboard_command(const ClipboardSession& session,
                                                       const std::vector<std::string>& directories) {
    // Outer loop over tools, inner over directories, so tool order wins over directory order. With
    // both sessions set, wl-copy found only in /usr/local/bin is chosen over xclip in /usr/bin.
    std::vector<std::vector<std::string>> candidates;
    if (session.wayland) candidates.push_back({"wl-copy"});
    if (session.x11) {
        candidates.push_back({"xclip", "-selection", "clipboard"});
        candidates.push_back({"xsel", "--clipboard", "--input"});
    }
    for (auto& argv : candidates) {
        for (const std::string& directory : directories) {
            const std::string path = directory + "/" + argv[0];
            // X_OK: the path must exist and be executable; otherwise the next directory is tried.
            if (::access(path.c_str(), X_OK) != 0) continue;
            argv[0] = path;
            return ClipboardCommand{std::move(argv)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> run_clipboard_command(const ClipboardCommand& command, std::string_view text,
                                                 std::chrono::milliseconds deadline_after) {
    const std::string name = basename_of(command.argv.at(0));
    // One deadline covers both the write and the wait, so the whole call lasts about
    // deadline_after at most, plus the kill.
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return name + ": " + std::strerror(errno);
    // Both ends close on every early return below.
    Fd ours{pair[0]}, theirs{pair[1]};

    // Its input is the text; its output and messages must not reach the chat
    // screen. Signals the chat handles come back to their defaults in the tool.
    const SpawnSetup setup(theirs.fd, {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH});
    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = setup.spawn(child, argv.data());
    // spawn returns an error number rather than setting errno.
    if (spawned != 0) return name + ": " + std::strerror(spawned);
    // Our copy of the child's end must be closed. While it stays open the peer never looks closed,
    // so a child that exits early would leave send waiting until the deadline instead of failing
    // with EPIPE.
    theirs.reset();

    // A write failure is kept aside until the exit status is known.
    std::optional<std::string> failure = send_all(ours.fd, text, deadline);
    ours.reset();  // the end of its input

    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs; the loop sleeps 10 ms between checks.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return name + ": " + std::strerror(errno);
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            // Whole seconds: the default 5000 ms reads "5 seconds".
            return name + ": did not finish within " + std::to_string(deadline_after.count() / 1000) + " seconds";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // How it ended says more than a write it cut short.
    if (WIFSIGNALED(status)) return name + " ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return name + " exited with status " + std::to_string(WEXITSTATUS(status));
    // Reached only when the tool exited with status 0 but did not take all the text.
    if (failure) return name + ": " + *failure;
    return std::nullopt;
}

}  // namespace elvora::tui
