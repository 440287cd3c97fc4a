#include "mcp/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace elvora::mcp {

std::size_t raise_descriptor_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connections_for_descriptors(std::size_t limit) {
    if (limit == 0) return 0;
    // A quarter, and at least 64, for the server's own descriptors; of the
    // rest, two for each connection, since the call it carries holds a
    // connection to the instance; at least a few connections whatever the limit.
    std::size_t reserve = std::max<std::size_t>(64, limit / 4);
    return limit > reserve + 16 ? (limit - reserve) / 2 : 8;
}

}  // namespace elvora::mcp
