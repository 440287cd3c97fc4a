#pragma once
// State that belongs to one process.
//
// A forked child has one thread, but its copy of the parent's state may be in
// the middle of what the parent's other threads were doing at the fork: locks
// they held (held forever in the child), connections shared with the parent.
// So the first use in a child replaces the state with a fresh one. The fresh
// one may take over what is safe to copy (`T::adopt(T& parent)`, if T has it).
// The parent's copy is left as it is, never destroyed: one of its locks may be
// held, and destroying it could act on what the parent still uses (closing
// its connections). That costs its memory once per fork.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/fork_generation.hpp"

namespace elvora {

template <class T>
class PerProcess {
public:
    PerProcess() : current_(new Slot(fork_generation())) {}
    ~PerProcess() {
        Slot* slot = current_.load(std::memory_order_acquire);
        if (slot->generation == fork_generation()) delete slot;  // else the parent's: see above
    }
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    // This process's state. Lock-free: any lock could be one the fork left held.
    T& get() {
        const std::uint64_t generation = fork_generation();
        Slot* current = current_.load(std::memory_order_acquire);
        while (current->generation != generation) {
            auto fresh = std::make_unique<Slot>(generation);
            if constexpr (requires(T& a, T& b) { a.adopt(b); }) fresh->value.adopt(current->value);
            if (current_.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel))
                current = fresh.release();
        }
        return current->value;
    }

private:
    struct Slot {
        explicit Slot(std::uint64_t g) : generation(g) {}
        const std::uint64_t generation;
        T value;
    };
    std::atomic<Slot*> current_;
};

}  // namespace elvora
