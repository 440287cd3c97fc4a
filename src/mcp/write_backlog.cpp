/*
 * Accounts for the bytes of replies waiting to be written, all under one mutex. add decides per
 * reply whether it waits in memory or a file and counts it, and keep_in_memory moves a failed file
 * placement into the memory count. remove subtracts a written or dropped reply and wakes waiters,
 * while wait_for_room blocks a reader while the total exceeds the cap. stop wakes every waiter.
 */
#include "mcp/write_backlog.hpp"

#include <algorithm>
#include <chrono>

namespace elvora::mcp {

WriteBacklog::Place WriteBacklog::add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ += bytes;
    // A reply goes to a file only if it is large, a directory is set and memory would pass the
    // cap; e.g. cap 64 MiB, 63.9 MiB held, a 200 KiB reply is filed. waiting_ counts it either
    // way.
    if (bytes >= FILE_FROM && !file_directory_.empty() && in_memory_ + bytes > cap_) {
        ++filed_;
        return Place::file;
    }
    in_memory_ += bytes;
    peak_in_memory_ = std::max(peak_in_memory_, in_memory_);
    return Place::memory;
}

void WriteBacklog::keep_in_memory(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Undoes the ++filed_ of add; the bytes stay counted in waiting_.
    --filed_;
    in_memory_ += bytes;
    peak_in_memory_ = std::max(peak_in_memory_, in_memory_);
}

void WriteBacklog::remove(std::size_t bytes, Place where) {
    {
        std::lock_guard lock(mutex_);
        waiting_ -= bytes;
        if (where == Place::memory) in_memory_ -= bytes;
    }
    changed_.notify_all();
}

bool WriteBacklog::wait_for_room(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    bool gave_up = false;
    if (!stopped_ && waiting_ > cap_) {
        ++pauses_;
        paused_ = true;
        // The 100 ms timeout lets give_up be asked even when no remove wakes the wait.
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopped_ || waiting_ <= cap_; })) {
            if (give_up && give_up()) {
                gave_up = true;
                break;
            }
        }
        paused_ = false;
    }
    return !stopped_ && !gave_up;
}

void WriteBacklog::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::size_t WriteBacklog::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t WriteBacklog::in_memory() const {
    std::lock_guard lock(mutex_);
    return in_memory_;
}

std::size_t WriteBacklog::peak_in_memory() const {
    std::lock_guard lock(mutex_);
    return peak_in_memory_;
}

std::uint64_t WriteBacklog::filed() const {
    std::lock_guard lock(mutex_);
    return filed_;
}

std::uint64_t WriteBacklog::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

bool WriteBacklog::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

}  // namespace elvora::mcp
