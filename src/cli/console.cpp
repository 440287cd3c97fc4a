/*
 * Reads and writes the standard streams, or descriptors handed in, with raw system calls and no
 * buffering, which is why flush does nothing. Writers to the same stream kind share one mutex
 * across every FdConsole in the process.
 */
#include "cli/console.hpp"

#include <cerrno>
#include <mutex>

#include <unistd.h>

#include "core/text.hpp"

namespace elvora::cli {
namespace {

std::mutex& stream_lock(Stream stream) {
    static std::mutex out, err;
    return stream == Stream::Out ? out : err;
}

}  // namespace

PrintFailure::PrintFailure(Stream stream, std::string os_error)
    : message_(std::string("failed printing to ") + (stream == Stream::Out ? "stdout" : "stderr") + ": " +
               std::move(os_error)) {}

void FdConsole::write(Stream stream, std::string_view text) {
    int fd = stream == Stream::Out ? out_ : err_;
    std::lock_guard<std::mutex> lock(stream_lock(stream));
    while (!text.empty()) {
        // A short write advances past the bytes written and loops. EINTR retries; any other error
        // throws with the OS message.
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PrintFailure(stream, os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

LineRead FdConsole::read_line() {
    std::string line;
    while (true) {
        char c;
        // One byte per read, so nothing past the newline is taken from the descriptor. An
        // interrupted read lands in the Failed branch.
        ssize_t n = ::read(in_, &c, 1);
        if (n == 1) {
            if (c == '\n') return {LineRead::Kind::Line, std::move(line)};
            line += c;
        } else if (n == 0) {
            if (line.empty()) return {LineRead::Kind::EndOfInput, {}};
            return {LineRead::Kind::Line, std::move(line)};
        } else {
            return {LineRead::Kind::Failed, os_error_text(errno)};
        }
    }
}

bool FdConsole::stdin_is_terminal() { return ::isatty(in_) == 1; }

}  // namespace elvora::cli
