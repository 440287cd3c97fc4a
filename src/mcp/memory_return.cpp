/*
 * Counts large replies in a shared atomic and asks glibc to trim free memory in two cases: when
 * the count falls to zero, or otherwise at most once a second, timed by the shared last_trim.
 * map_large_blocks_on_their_own fixes the mmap threshold once, unless the environment already sets
 * it. Without glibc no trim or threshold change happens.
 */
#include "mcp/memory_return.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace elvora::mcp {
namespace {

std::atomic<long> held{0};
std::atomic<std::int64_t> last_trim{0};  // steady clock, milliseconds

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Trims once the last large reply is gone, and otherwise at most once a
// second, since a trim walks every arena.
void maybe_trim(bool none_held) {
    std::int64_t now = now_ms();
    std::int64_t last = last_trim.load();
    if (!none_held && now - last < 1000) return;
    // Of threads racing past the one-second check, only the one whose exchange succeeds trims.
    if (!none_held && !last_trim.compare_exchange_strong(last, now)) return;
    if (none_held) last_trim.store(now);
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

void map_large_blocks_on_their_own() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if (std::getenv("MALLOC_MMAP_THRESHOLD_") ||
            (tunables && std::strstr(tunables, "glibc.malloc.mmap_threshold")))
            return;
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(OWN_MAPPING_FROM));
    });
#endif
}

void large_reply_held() {
    held.fetch_add(1);
    maybe_trim(false);
}

// fetch_sub returns the count before the decrement, so 1 means none is held now.
void large_reply_freed() { maybe_trim(held.fetch_sub(1) == 1); }

void large_reply_dropped() { maybe_trim(held.load() == 0); }

}  // namespace elvora::mcp
