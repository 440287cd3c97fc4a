#pragma once
// A reply kept in a temporary file while it waits to be written. Past the
// standard-input backlog's cap, replies wait on disk instead of in memory, so
// a client that asks many large questions at once and reads none of the
// answers cannot make the server hold all of them. The file has no name from
// the moment it exists (nobody else can open it), is readable by its owner
// only, and goes with its descriptor.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace elvora::mcp {

class SpilledReply {
public:
    // Writes `text` to a new file in `directory`. Empty when no file can take
    // it (no such directory, no room, no descriptor left): the caller keeps
    // the text in memory then.
    static std::optional<SpilledReply> write(std::string_view text, const std::string& directory);

    SpilledReply(SpilledReply&& other) noexcept;
    SpilledReply& operator=(SpilledReply&& other) noexcept;
    SpilledReply(const SpilledReply&) = delete;
    SpilledReply& operator=(const SpilledReply&) = delete;
    ~SpilledReply();

    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

private:
    SpilledReply(int fd, std::size_t size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    std::size_t size_ = 0;
};

// Where such files go: TMPDIR when it names an absolute path, else /tmp.
std::string spill_directory_from_environment();

}  // namespace elvora::mcp
