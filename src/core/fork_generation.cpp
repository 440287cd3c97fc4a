#include <pthread.h>

#include <atomic>

#include "core/fork_generation.hpp"

namespace elvora {
namespace {

std::atomic<std::uint64_t> forks{0};

void count_fork_in_child() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t fork_generation() noexcept {
    // Registered before the first state that asks is made, so every fork after it counts.
    static const bool registered = pthread_atfork(nullptr, nullptr, &count_fork_in_child) == 0;
    (void)registered;
    return forks.load(std::memory_order_relaxed);
}

}  // namespace elvora
