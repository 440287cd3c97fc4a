#include "mcp/line_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace elvora::mcp {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;
// A reply written from its file goes out in pieces of this size.
constexpr std::size_t SPILL_PIECE = 256 * 1024;

void trim_line_end(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

LineReader::~LineReader() {
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void LineReader::stop() {
    if (wake_[1] < 0) return;
    char byte = 1;
    // A full pipe already wakes the reader; nothing else can go wrong worth reporting.
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

bool LineReader::hung_up() const {
    // A socket whose peer shut down only its writing side raises POLLRDHUP, never POLLHUP.
    pollfd fd = {fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

bool LineReader::fill() {
    if (ended_ || stopped_) return false;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            return false;
        }
        if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
            stopped_ = true;
            return false;
        }
        if (fds[0].revents == 0) continue;
        // Compact before growing: consumed bytes are dropped.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        std::size_t old = buffer_.size();
        buffer_.resize(old + CHUNK);
        ssize_t got = ::read(fd_, buffer_.data() + old, CHUNK);
        if (got < 0) {
            buffer_.resize(old);
            if (errno == EINTR || errno == EAGAIN) continue;
            ended_ = true;
            return false;
        }
        buffer_.resize(old + static_cast<std::size_t>(got));
        if (got == 0) {
            ended_ = true;
            return false;
        }
        return true;
    }
}

LineReader::Status LineReader::next(std::string& line) {
    bool oversize = false;
    std::size_t scanned = start_;
    for (;;) {
        std::size_t newline = buffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            // The line end, "\r\n" as much as "\n", is not part of the line.
            std::size_t length = newline - start_;
            if (length > 0 && buffer_[newline - 1] == '\r') --length;
            if (oversize || length > max_line_) {
                start_ = newline + 1;
                return Status::Oversize;
            }
            line.assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            trim_line_end(line);
            return Status::Line;
        }
        // One byte more than the limit may still be the CR of a line end.
        const std::size_t unread = buffer_.size() - start_;
        if (unread > max_line_ + 1 || (unread == max_line_ + 1 && buffer_.back() != '\r')) {
            // Keep nothing of an overlong line but the knowledge that it is one.
            oversize = true;
            buffer_.clear();
            start_ = 0;
        }
        std::size_t unread_scanned = buffer_.size() - start_;
        if (!fill()) {
            if (stopped_) return Status::Stopped;
            // The last line may come without a line end.
            if (oversize) {
                buffer_.clear();
                start_ = 0;
                return Status::Oversize;
            }
            if (start_ < buffer_.size()) {
                line.assign(buffer_, start_);
                buffer_.clear();
                start_ = 0;
                trim_line_end(line);
                return Status::Line;
            }
            return Status::End;
        }
        // fill() may have moved the unread bytes to the front.
        scanned = start_ + unread_scanned;
    }
}

bool LineWriter::write(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (broken_ || closed_.load()) return false;
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {&newline, 1}};
    return write_locked(parts, 2);
}

bool LineWriter::write_from(int fd, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (broken_ || closed_.load()) return false;
    std::vector<char> piece(std::min<std::size_t>(size, SPILL_PIECE));
    for (std::size_t offset = 0; offset < size;) {
        ssize_t got = ::pread(fd, piece.data(), std::min(piece.size(), size - offset), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Part of the line may be out already: nothing after it could be read.
            broken_ = true;
            return false;
        }
        iovec part = {piece.data(), static_cast<std::size_t>(got)};
        if (!write_locked(&part, 1)) return false;
        offset += static_cast<std::size_t>(got);
    }
    char newline = '\n';
    iovec end = {&newline, 1};
    return write_locked(&end, 1);
}

bool LineWriter::write_locked(iovec* part, int count) {
    while (count > 0) {
        ssize_t written = ::writev(fd_, part, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd out = {fd_, POLLOUT, 0};
                ::poll(&out, 1, -1);
                continue;
            }
            broken_ = true;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

void LineWriter::close() { closed_.store(true); }

}  // namespace elvora::mcp
