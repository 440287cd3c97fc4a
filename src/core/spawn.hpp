#pragma once
// Starting a helper program (a URL opener, a clipboard tool) with posix_spawn:
// by its path with an argument vector, no shell and no PATH search, its output
// and messages on /dev/null, and the signal state a shell would give it.

#include <initializer_list>
#include <string>

#include <spawn.h>
#include <sys/types.h>

namespace elvora {

// The child's standard input is /dev/null.
inline constexpr int kSpawnNullInput = -1;

// posix_spawn's file actions and attributes, released on every path. The
// child's standard input is `input` (duplicated onto descriptor 0) or, for
// kSpawnNullInput, /dev/null; its standard output and error are /dev/null. It
// starts with no signal blocked and each of `default_signals` back to its
// default action: a signal this process ignores would otherwise stay ignored
// in the child.
class SpawnSetup {
public:
    SpawnSetup(int input, std::initializer_list<int> default_signals);
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the first setup call that failed.
    int error() const { return error_; }

    // Starts the program at `argv[0]` with `argv` (ending in nullptr) and this
    // process's environment. 0 with the child in `pid`, else the error number
    // (the setup's own, when it failed: nothing is started then).
    int spawn(pid_t& pid, char* const argv[]) const;

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool have_actions_ = false;
    bool have_attributes_ = false;
    int error_ = 0;
};

// How a child that waitpid reported ended: "exit status 3", "signal 9", else
// "wait status <status>".
std::string describe_status(int status);

}  // namespace elvora
