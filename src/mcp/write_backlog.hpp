#pragma once
// The bytes of replies that wait to be written on the standard-input
// transport's one output. Replies queue for that output in turn, so a client
// that asks and does not read would otherwise make the server hold every
// reply it asked for. Two bounds keep that in check: past the cap the
// transport takes no new message until the client has read enough, and the
// replies already asked for (which may all have been taken before the first
// one was ready) wait in memory only up to the cap, the rest in files.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace elvora::mcp {

class WriteBacklog {
public:
    static constexpr std::size_t DEFAULT_CAP = 64 * 1024 * 1024;
    // Smaller replies always wait in memory: the transport's bound on
    // messages in progress bounds them, and a file each would cost more.
    static constexpr std::size_t FILE_FROM = 64 * 1024;

    // Where a waiting reply is kept.
    enum class Place { memory, file };

    // `file_directory` takes replies past the cap (empty: none do).
    explicit WriteBacklog(std::size_t cap = DEFAULT_CAP, std::string file_directory = {})
        : cap_(cap), file_directory_(std::move(file_directory)) {}

    // A reply of `bytes` waits to be written. In memory while the replies
    // held there stay within the cap, otherwise in a file of the directory.
    Place add(std::size_t bytes);
    // A reply placed in a file could not be put there: it waits in memory.
    void keep_in_memory(std::size_t bytes);
    // It has been written, or dropped.
    void remove(std::size_t bytes, Place where);

    // Blocks while more than the cap waits. False once stopped, or once
    // `give_up` (asked every tenth of a second while waiting) says so.
    bool wait_for_room(const std::function<bool()>& give_up = {});
    // Wakes a waiting reader for good.
    void stop();

    std::size_t cap() const { return cap_; }
    const std::string& file_directory() const { return file_directory_; }
    // Bytes waiting in all, and of them in memory (now and at most so far).
    std::size_t waiting() const;
    std::size_t in_memory() const;
    std::size_t peak_in_memory() const;
    // Replies that went to a file so far.
    std::uint64_t filed() const;
    // How many times a reader had to wait, and whether one waits now.
    std::uint64_t pauses() const;
    bool paused() const;

private:
    const std::size_t cap_;
    const std::string file_directory_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    std::size_t in_memory_ = 0;
    std::size_t peak_in_memory_ = 0;
    std::uint64_t filed_ = 0;
    std::uint64_t pauses_ = 0;
    bool paused_ = false;
    bool stopped_ = false;
};

}  // namespace elvora::mcp
