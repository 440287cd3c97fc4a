#pragma once
// The bytes of replies that wait to be written on the standard-input
// transport's one output. Replies queue for that output in turn, so a client
// that asks and does not read would otherwise make the server hold every
// reply it asked for; past the cap the transport takes no new message until
// the client has read enough.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace elvora::mcp {

class WriteBacklog {
public:
    static constexpr std::size_t DEFAULT_CAP = 64 * 1024 * 1024;

    explicit WriteBacklog(std::size_t cap = DEFAULT_CAP) : cap_(cap) {}

    // A reply of `bytes` waits to be written.
    void add(std::size_t bytes);
    // It has been written, or dropped.
    void remove(std::size_t bytes);

    // Blocks while more than the cap waits. False once stopped, or once
    // `give_up` (asked every tenth of a second while waiting) says so.
    bool wait_for_room(const std::function<bool()>& give_up = {});
    // Wakes a waiting reader for good.
    void stop();

    std::size_t cap() const { return cap_; }
    std::size_t waiting() const;
    // How many times a reader had to wait, and whether one waits now.
    std::uint64_t pauses() const;
    bool paused() const;

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    std::uint64_t pauses_ = 0;
    bool paused_ = false;
    bool stopped_ = false;
};

}  // namespace elvora::mcp
