#include "cli/signup.hpp"

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace elvora::cli {
namespace {

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0;

    SpawnSetup() {
        if ((error = posix_spawn_file_actions_init(&actions)) != 0) return;
        if ((error = posix_spawnattr_init(&attributes)) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        initialised = true;
        for (int fd : {0, 1, 2}) {
            int mode = fd == 0 ? O_RDONLY : O_WRONLY;
            if ((error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", mode, 0)) != 0) return;
        }
        // The hosting interpreter ignores SIGPIPE and may block signals on this
        // thread; the launcher should start with the defaults, like from a shell.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if ((error = posix_spawnattr_setsigmask(&attributes, &none)) != 0) return;
        if ((error = posix_spawnattr_setsigdefault(&attributes, &pipe)) != 0) return;
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        if (!initialised) return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

private:
    bool initialised = false;
};

}  // namespace

ExtrasResult launch(std::string_view launcher, std::string_view address) {
    std::string program(launcher);
    std::string argument(address);
    SpawnSetup setup;
    if (setup.error != 0) return fail(ChainedError{os_error_text(setup.error), std::nullopt});

    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
    if (rc != 0) return fail(ChainedError{os_error_text(rc), std::nullopt});

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(ChainedError{os_error_text(errno), std::nullopt});
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(ChainedError{"Launcher " + program + " failed with " + describe_status(status), std::nullopt});
}

ExtrasResult signup(const TextWriter& write_stderr, std::string_view launcher) {
    std::string line = "Opening " + std::string(signup_url()) + " in your browser...\n";
    errno = 0;
    if (!write_stderr(line)) {
        int err = errno != 0 ? errno : EIO;
        return fail(ChainedError{"failed printing to stderr: " + os_error_text(err), std::nullopt});
    }
    return launch(launcher, signup_url());
}

}  // namespace elvora::cli
