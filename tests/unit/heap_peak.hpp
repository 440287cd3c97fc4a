#pragma once
// The heap bytes a stretch of a test holds, now and at its worst, counted
// exactly through the sanitizer allocator's hooks rather than read from RSS.
// Every thread's allocations count, so keep other work quiet meanwhile.
// Without AddressSanitizer there are no hooks: available() is false and the
// tests that need a count skip.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace elvora::testing {

class HeapPeak {
public:
    static bool available() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }

    // Starts counting from what is allocated now.
    HeapPeak() {
        install();
        live().store(0);
        peak_bytes().store(0);
        active().store(true);
    }
    ~HeapPeak() { active().store(false); }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Bytes allocated and not freed since the start (negative when more was freed).
    std::int64_t held() const { return live().load(); }
    // The most that was held at any moment since the start.
    std::int64_t peak() const { return peak_bytes().load(); }

private:
    static std::atomic<std::int64_t>& live() {
        static std::atomic<std::int64_t> bytes{0};
        return bytes;
    }
    static std::atomic<std::int64_t>& peak_bytes() {
        static std::atomic<std::int64_t> bytes{0};
        return bytes;
    }
    static std::atomic<bool>& active() {
        static std::atomic<bool> on{false};
        return on;
    }

#if defined(__SANITIZE_ADDRESS__)
    static void on_malloc(const volatile void*, std::size_t size) {
        if (!active().load(std::memory_order_relaxed)) return;
        std::int64_t now = live().fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
        std::int64_t seen = peak_bytes().load();
        while (now > seen && !peak_bytes().compare_exchange_weak(seen, now)) {
        }
    }
    // Called before the block is released, while its size is still known.
    static void on_free(const volatile void* pointer) {
        if (!active().load(std::memory_order_relaxed) || pointer == nullptr) return;
        live().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
    }
    static void install() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
        (void)installed;
    }
#else
    static void install() {}
#endif
};

}  // namespace elvora::testing
