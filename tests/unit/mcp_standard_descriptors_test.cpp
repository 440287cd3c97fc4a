#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "mcp/standard_descriptors.hpp"

namespace elvora::mcp {
namespace {

// In a child process, whose standard streams the test may close: the exit
// status says which check failed.
int in_child(int closed_fd) {
    return elvora::testing::run_in_child([closed_fd] {
        ::close(closed_fd);
        reserve_standard_descriptors();
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        if (fds[0] <= 2 || fds[1] <= 2) return 3;
        if (closed_fd == 0) {
            char c;
            if (::read(0, &c, 1) != 0) return 4;  // reads as an empty input
        } else if (::write(closed_fd, "x", 1) != 1) {
            return 5;
        }
        return 0;
    });
}

TEST(StandardDescriptors, AClosedStandardStreamIsNeverTakenByTheServersOwnFiles) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(in_child(fd), 0);
    }
    // Open ones are left alone.
    int before = ::fcntl(0, F_GETFL);
    reserve_standard_descriptors();
    EXPECT_EQ(::fcntl(0, F_GETFL), before);
}

}  // namespace
}  // namespace elvora::mcp
