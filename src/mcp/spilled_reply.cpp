/*
 * Writes a reply's text into an unnamed file and keeps only the descriptor and the byte count; the
 * file goes when its descriptors close. Any failure in write returns nothing, and the SpilledReply
 * already built closes its descriptor on the way out. A move hands the descriptor over and leaves
 * the source at -1, so only one object closes it.
 */
#include "mcp/spilled_reply.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace elvora::mcp {
namespace {

// A file without a name in `directory`: O_TMPFILE where the file system has
// it, else a fresh name removed at once.
int open_unnamed(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The named fallback is used only when O_TMPFILE is refused for this directory; any other
    // error, such as a missing directory, returns -1 at once.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string path = directory + "/elvora-reply-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Unlinked at once, so the file lives only as long as its descriptor.
    if (fd >= 0) ::unlink(name.data());
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<SpilledReply> SpilledReply::write(std::string_view text, const std::string& directory) {
    if (directory.empty()) return std::nullopt;
    int fd = open_unnamed(directory);
    if (fd < 0) return std::nullopt;
    SpilledReply reply(fd, text.size());
    if (!write_all(fd, text)) return std::nullopt;
    return reply;
}

SpilledReply::SpilledReply(SpilledReply&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

SpilledReply& SpilledReply::operator=(SpilledReply&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SpilledReply::~SpilledReply() {
    if (fd_ >= 0) ::close(fd_);
}

std::string spill_directory_from_environment() {
    const char* dir = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored.
    if (dir && dir[0] == '/') return dir;
    return "/tmp";
}

}  // namespace elvora::mcp
