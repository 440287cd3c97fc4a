/*
 * Starts an external launcher without a shell, waits for it to finish, and reports a failure to
 * start, a wait error or a nonzero exit as a ChainedError; signup announces the address first.
 */
#include "cli/signup.hpp"

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/wait.h>

#include "core/spawn.hpp"

namespace elvora::cli {

ExtrasResult launch(std::string_view launcher, std::string_view address) {
    std::string program(launcher);
    std::string argument(address);
    // The hosting interpreter ignores SIGPIPE and may block signals on this
    // thread; the launcher should start with the defaults, like from a shell.
    const SpawnSetup setup(kSpawnNullInput, {SIGPIPE});
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (int rc = setup.spawn(pid, argv); rc != 0) return fail(ChainedError{os_error_text(rc), std::nullopt});

    int status = 0;
    // A signal interrupting waitpid is not a failure, so EINTR retries the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(ChainedError{os_error_text(errno), std::nullopt});
    }
    // Only a normal exit with status 0 succeeds; a signal death or any other status is described
    // through describe_status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(ChainedError{"Launcher " + program + " failed with " + describe_status(status), std::nullopt});
}

ExtrasResult signup(const TextWriter& write_stderr, std::string_view launcher) {
    std::string line = "Opening " + std::string(signup_url()) + " in your browser...\n";
    // errno is cleared so that a writer failing without setting it is reported as EIO instead of a
    // stale code.
    errno = 0;
    if (!write_stderr(line)) {
        int err = errno != 0 ? errno : EIO;
        return fail(ChainedError{"failed printing to stderr: " + os_error_text(err), std::nullopt});
    }
    return launch(launcher, signup_url());
}

}  // namespace elvora::cli
