/*
 * Builds posix_spawn's file actions and attributes once, in the constructor, and keeps the error
 * number of the first call that failed in error_; spawn starts nothing while that is nonzero.
 * have_actions_ and have_attributes_ record which objects were initialised, so the destructor
 * destroys only those. describe_status turns a waitpid status into text.
 */
#include "core/spawn.hpp"

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace elvora {

SpawnSetup::SpawnSetup(int input, std::initializer_list<int> default_signals) {
    if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
    have_actions_ = true;
    if ((error_ = posix_spawnattr_init(&attributes_)) != 0) return;
    have_attributes_ = true;

    // The dup2 is queued before descriptors 1 and 2 are reopened, so an `input` of 1 or 2 is
    // copied onto 0 before /dev/null replaces it.
    error_ = input == kSpawnNullInput
                 ? posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)
                 : posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    if (error_ != 0) return;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if ((error_ = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0)) != 0) return;

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : default_signals) sigaddset(&defaults, signal);
    // The empty mask unblocks every signal, and the flags set last make both the mask and the
    // defaults take effect.
    if ((error_ = posix_spawnattr_setsigmask(&attributes_, &none)) != 0) return;
    if ((error_ = posix_spawnattr_setsigdefault(&attributes_, &defaults)) != 0) return;
    error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSetup::~SpawnSetup() {
    if (have_attributes_) posix_spawnattr_destroy(&attributes_);
    if (have_actions_) posix_spawn_file_actions_destroy(&actions_);
}

int SpawnSetup::spawn(pid_t& pid, char* const argv[]) const {
    if (error_ != 0) return error_;
    // argv[0] is used as the path as it stands, since posix_spawn, unlike posix_spawnp, does no
    // PATH search.
    return posix_spawn(&pid, argv[0], &actions_, &attributes_, argv, environ);
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace elvora
