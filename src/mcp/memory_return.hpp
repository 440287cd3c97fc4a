#pragma once
// Gives freed heap memory back to the system after large replies. The
// allocator keeps large freed blocks in its arenas for reuse, so a burst of
// large replies (or of clients that never read them) would otherwise leave
// the process at its peak size for good.

#include <cstddef>

namespace elvora::mcp {

// Replies from this size on are counted.
inline constexpr std::size_t LARGE_REPLY = 1024 * 1024;

// Blocks from this size on are mapped on their own, so freeing one hands it
// back to the system at once.
inline constexpr std::size_t OWN_MAPPING_FROM = 1024 * 1024;

// Called once as the server starts. Left alone, the allocator raises the size
// from which it maps blocks on their own each time such a block is freed, so
// after a few large replies the next ones come from the worker threads'
// arenas, whose tops a trim cannot hand back. Fixing the size stops that. It
// holds for the whole process (also a host Python process); it is left as it
// is when the environment sets it.
void map_large_blocks_on_their_own();

// A large reply is now held (waiting to be written).
void large_reply_held();
// A large reply that was counted as held is freed.
void large_reply_freed();
// A large reply that was never held (its stream was gone) is freed.
void large_reply_dropped();

}  // namespace elvora::mcp
