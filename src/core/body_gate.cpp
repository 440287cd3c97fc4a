/*
 * Counts free places under one mutex; each pass asks for a place at most once until it leaves, and
 * a give-back wakes one waiter.
 */
#include "core/body_gate.hpp"

namespace elvora {

void BodyGate::Pass::body_grew(std::size_t bytes) {
    // Asks only once: after a timed-out take, the body goes on without a place and never waits
    // again until leave().
    if (asked_ || bytes < LARGE_FROM) return;
    asked_ = true;
    held_ = gate_.take();
}

void BodyGate::Pass::leave() {
    asked_ = false;
    if (!held_) return;
    held_ = false;
    gate_.give_back();
}

std::size_t BodyGate::free_places() const {
    std::lock_guard lock(mutex_);
    return free_;
}

bool BodyGate::take() {
    std::unique_lock lock(mutex_);
    // Returns false on timeout, with no place taken.
    if (!freed_.wait_for(lock, most_wait_, [&] { return free_ > 0; })) return false;
    --free_;
    return true;
}

void BodyGate::give_back() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

BodyGate::Pass*& current_body_pass() {
    thread_local BodyGate::Pass* pass = nullptr;
    return pass;
}

}  // namespace elvora
