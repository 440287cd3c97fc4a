#pragma once
// Gives freed heap memory back to the system after large replies. The
// allocator keeps large freed blocks in its arenas for reuse, so a burst of
// large replies (or of clients that never read them) would otherwise leave
// the process at its peak size for good.

#include <cstddef>

namespace elvora::mcp {

// Replies from this size on are counted.
inline constexpr std::size_t LARGE_REPLY = 1024 * 1024;

// A large reply is now held (waiting to be written).
void large_reply_held();
// A large reply that was counted as held is freed.
void large_reply_freed();
// A large reply that was never held (its stream was gone) is freed.
void large_reply_dropped();

}  // namespace elvora::mcp
