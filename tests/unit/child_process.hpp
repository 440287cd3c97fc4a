#pragma once
// A piece of a test run in a forked child of the test process, for what must
// happen in a process of its own: state taken over at a fork, descriptors or
// a terminal the child changes for itself.

#include <sys/wait.h>
#include <unistd.h>

namespace elvora::testing {

// Runs `body` in a forked child, which ends with the status `body` returns,
// and waits for the child: its exit status, or -1 when it could not be
// started or waited for or did not exit (a signal ended it).
template <class Body>
int run_in_child(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace elvora::testing
