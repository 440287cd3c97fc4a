#pragma once
// The descriptor budget of the HTTP mode. Every connection costs a
// descriptor; the server also needs some for its own work (calls to the
// instance, its event loop, log and library files), so connections get what
// is left after a reserve.

#include <cstddef>

namespace elvora::mcp {

// Raises the soft RLIMIT_NOFILE to the hard one; returns the soft limit now
// in force (0 when it is unlimited or cannot be read).
std::size_t raise_descriptor_limit();

// How many connections fit in `limit` descriptors beside the server's own
// (0: no limit known, so none from descriptors).
std::size_t connections_for_descriptors(std::size_t limit);

}  // namespace elvora::mcp
