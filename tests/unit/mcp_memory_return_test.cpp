#include "mcp/memory_return.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Mapped bytes while a block of `size` is live, over those before it.
std::size_t mapped_for(std::size_t size) {
    std::size_t before = ::mallinfo2().hblkhd;
    void* volatile block = std::malloc(size);
    std::memset(block, 1, 4096);
    std::size_t during = ::mallinfo2().hblkhd;
    std::free(block);
    return during > before ? during - before : 0;
}
#endif

// A reply's blocks are handed back as soon as they are freed only while they
// are mapped on their own; freeing a larger block must not change that.
TEST(McpMemoryReturn, LargeBlocksStayMappedOnTheirOwnAfterLargerOnesAreFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the system allocator";
#else
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "set by the environment";
    elvora::mcp::map_large_blocks_on_their_own();
    // Blocks larger than all the arenas have free, so that none is carved from
    // what earlier work left there.
    const std::size_t spare = ::mallinfo2().fordblks;
    for (std::size_t freed : {spare + (std::size_t{8} << 20), spare + (std::size_t{24} << 20)}) {
        EXPECT_GE(mapped_for(freed), freed);
        for (std::size_t size : {spare + elvora::mcp::OWN_MAPPING_FROM, spare + (std::size_t{3} << 20)}) {
            EXPECT_GE(mapped_for(size), size) << size << " bytes after " << freed << " were freed";
        }
    }
#endif
}

}  // namespace
