#include "core/body_gate.hpp"

namespace elvora {

void BodyGate::Pass::body_grew(std::size_t bytes) {
    if (held_ || bytes < LARGE_FROM) return;
    gate_.take();
    held_ = true;
}

void BodyGate::Pass::leave() {
    if (!held_) return;
    held_ = false;
    gate_.give_back();
}

std::size_t BodyGate::free_places() const {
    std::lock_guard lock(mutex_);
    return free_;
}

void BodyGate::take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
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
