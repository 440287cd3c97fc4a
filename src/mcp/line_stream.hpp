#pragma once
// Line framing on file descriptors, as the standard-input transport uses it:
// one message a line in, one whole line a message out.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/uio.h>

namespace elvora::mcp {

inline constexpr std::size_t MAX_LINE_BYTES = 4 * 1024 * 1024;

// Reads lines from a descriptor it does not own. `next` blocks until a line,
// the end of input or `stop` (from any other thread).
class LineReader {
public:
    enum class Status { Line, Oversize, End, Stopped };

    LineReader(int fd, std::size_t max_line = MAX_LINE_BYTES);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // A Line is handed over without its line end ("\n" or "\r\n"). A line
    // longer than the limit is skipped up to its end and reported as Oversize,
    // without keeping more than the limit in memory. A read error counts as End.
    Status next(std::string& line);
    void stop();
    // The writing end has closed (whatever is still unread). Never blocks.
    bool hung_up() const;

private:
    bool fill();  // false at end of input or on stop

    int fd_;
    std::size_t max_line_;
    int wake_[2] = {-1, -1};
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

// Writes whole lines to a descriptor it does not own, one at a time.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // Writes the message and a newline under one lock. False once the stream
    // has failed or the writer was closed; the message is then dropped.
    bool write(std::string_view message);
    // The same for a message of `size` bytes read from the start of the file
    // `fd` (which stays the caller's), a piece at a time.
    bool write_from(int fd, std::size_t size);
    // Never waits: a write stuck on a reader that has stopped reading must not
    // hold up the end of the run.
    void close();

private:
    // Under the lock: every byte of the parts, or false with the stream broken.
    bool write_locked(iovec* part, int count);

    std::mutex mutex_;
    int fd_;
    bool broken_ = false;
    std::atomic<bool> closed_{false};
};

}  // namespace elvora::mcp
