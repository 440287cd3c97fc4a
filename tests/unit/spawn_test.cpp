// Starting a helper program: what its standard streams are, the signal state
// it starts with, how its end is described, and that its path is used as it is.

#include "core/spawn.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace elvora {
namespace {

namespace fs = std::filesystem;

// Waits for `pid`; its wait status.
int wait_for(pid_t pid) {
    int status = 0;
    // Retried on EINTR so that a signal arriving during the wait is not taken as a failure; any
    // other error fails the test and returns -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        ADD_FAILURE() << "waitpid: " << errno;
        return -1;
    }
    return status;
}

// SIGUSR2 and SIGPIPE ignored and SIGUSR1 blocked on this thread while it
// lives, as a hosting interpreter or a chat may leave them.
class InheritedSignalState {
public:
    // The previous dispositions and mask are saved so the destructor can restore them, in reverse
    // order, leaving later tests unaffected.
    InheritedSignalState() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &pipe_);
        ::sigaction(SIGUSR2, &ignore, &usr2_);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &mask_);
    }
    ~InheritedSignalState() {
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        ::sigaction(SIGUSR2, &usr2_, nullptr);
        ::sigaction(SIGPIPE, &pipe_, nullptr);
    }
    // Not copyable, because two copies would each restore the saved state.
    InheritedSignalState(const InheritedSignalState&) = delete;
    InheritedSignalState& operator=(const InheritedSignalState&) = delete;

private:
    // The dispositions of SIGPIPE and SIGUSR2 and the thread's mask as they were before the
    // constructor changed them.
    struct sigaction pipe_ {}, usr2_ {};
    sigset_t mask_{};
};

class Spawn : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in the string's own buffer, so pattern names the
        // created directory afterwards.
        std::string pattern = (fs::temp_directory_path() / "elvora-spawn-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so that a failed cleanup does not fail the test.
        fs::remove_all(root_, ignored);
    }

    // A script that records, one per line: its blocked and ignored signal
    // masks (read by the shell itself, before it starts anything), where its
    // standard streams point (read before any redirection can change them),
    // and its input.
    std::string recorder() {
        const fs::path script = root_ / "recorder";
        std::ofstream out(script);
        // /proc/$$ is the shell's own process, so the masks it reads are the ones it started with.
        // readlink prints one target per line for fds 0, 1 and 2, giving six lines in all with the
        // two masks and the input.
        out << "#!/bin/sh\n"
            << "record='" << (root_ / "record").string() << "'\n"
            << "while read -r key value; do\n"
            << "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
            << "done < /proc/$$/status > \"$record\"\n"
            << "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
            << "printf '%s\\ninput:%s\\n' \"$streams\" \"$(cat)\" >> \"$record\"\n";
        out.close();
        // owner_all includes execute, so the script can be run directly through its #! line.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    std::vector<std::string> recorded() {
        std::ifstream in(root_ / "record");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path root_;
};

// In /proc status masks, signal n is bit n-1.
bool has(std::uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1u; }

// The parent ignores SIGPIPE and SIGUSR2 and blocks SIGUSR1. The child must start with an empty
// blocked mask and SIGPIPE at default, with SIGUSR2 at default only when the setup lists it. Its
// stdin is /dev/null or the given pipe, and stdout and stderr are /dev/null.
TEST_F(Spawn, StandardStreamsAndSignalsTheProgramStartsWith) {
    const std::string script = recorder();
    InheritedSignalState inherited;

    struct Case {
        const char* name;
        bool piped_input;
        bool usr2_to_default;  // besides SIGPIPE
        std::string stdin_starts;
        std::string input;
    } cases[] = {
        {"input from /dev/null, SIGPIPE to its default", false, false, "/dev/null", ""},
        {"input from a pipe, SIGPIPE and SIGUSR2 to their defaults", true, true, "pipe:[", "the text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "record");
        int pipe_fds[2] = {-1, -1};
        int input = kSpawnNullInput;
        if (c.piped_input) {
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            // The whole input is written before the spawn; closing the write end here lets the
            // script's cat see end of input.
            ASSERT_EQ(::write(pipe_fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
            ::close(pipe_fds[1]);  // the child holds no write end either: CLOEXEC
            input = pipe_fds[0];
        }
        pid_t pid = -1;
        {
            // SpawnSetup takes the input descriptor and the signals to return to their defaults;
            // error() must be 0 before spawning.
            const SpawnSetup setup = c.usr2_to_default ? SpawnSetup(input, {SIGPIPE, SIGUSR2})
                                                       : SpawnSetup(input, {SIGPIPE});
            ASSERT_EQ(setup.error(), 0);
            std::string path = script;
            // argv needs mutable char*, so a copy of the path is passed.
            char* argv[] = {path.data(), nullptr};
            ASSERT_EQ(setup.spawn(pid, argv), 0);
        }
        // The parent's read end is closed only once the spawn that used it has returned.
        if (c.piped_input) ::close(pipe_fds[0]);
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);

        const std::vector<std::string> lines = recorded();
        ASSERT_EQ(lines.size(), 6u);
        std::map<std::string, std::uint64_t> masks;
        // The first two lines are the SigBlk: and SigIgn: lines, parsed as hex into a map keyed by
        // label; a map size of 2 proves both labels were seen.
        for (int i = 0; i < 2; ++i) {
            std::istringstream line(lines[i]);
            std::string key;
            line >> key >> std::hex >> masks[key];
        }
        ASSERT_EQ(masks.size(), 2u) << lines[0] << " / " << lines[1];
        EXPECT_FALSE(has(masks["SigBlk:"], SIGUSR1)) << "the mask is emptied";
        EXPECT_FALSE(has(masks["SigIgn:"], SIGPIPE)) << "back to its default";
        EXPECT_EQ(has(masks["SigIgn:"], SIGUSR2), !c.usr2_to_default) << "to its default only when listed";

        // A prefix test, because a pipe's link name goes on past "pipe:[".
        EXPECT_EQ(lines[2].rfind(c.stdin_starts, 0), 0u) << lines[2];
        EXPECT_EQ(lines[3], "/dev/null");
        EXPECT_EQ(lines[4], "/dev/null");
        EXPECT_EQ(lines[5], "input:" + c.input);
    }
}

// One setup serves every case. Endings are described as "exit status N" or "signal N". A missing
// program and a bare name both fail the spawn itself with ENOENT, showing the path is used as
// written and PATH is not searched.
TEST_F(Spawn, HowItEndedAndThePathTakenAsItIs) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int spawn_error;
        std::string ended;
    } cases[] = {
        {"exit 0", {"/bin/sh", "-c", "exit 0"}, 0, "exit status 0"},
        {"exit 3", {"/bin/sh", "-c", "exit 3"}, 0, "exit status 3"},
        {"killed", {"/bin/sh", "-c", "kill -9 $$"}, 0, "signal 9"},
        {"missing", {(root_ / "missing").string()}, ENOENT, ""},
        {"a bare name is not looked up on PATH", {"sh", "-c", "exit 0"}, ENOENT, ""},
    };
    const SpawnSetup setup(kSpawnNullInput, {});
    ASSERT_EQ(setup.error(), 0);
    // If the working directory held a file named sh, the bare-name case could run it and ENOENT
    // would not hold.
    ASSERT_FALSE(fs::exists("sh")) << "the working directory has its own sh";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char*> argv;
        // The pointers go into each case's strings, which is why the loop takes cases by non-const
        // reference.
        for (std::string& a : c.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(setup.spawn(pid, argv.data()), c.spawn_error);
        // Only a successful spawn leaves a child to reap.
        if (c.spawn_error == 0) EXPECT_EQ(describe_status(wait_for(pid)), c.ended);
    }
}

}  // namespace
}  // namespace elvora
