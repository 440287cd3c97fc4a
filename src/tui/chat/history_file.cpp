#include "tui/chat/history_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.hpp"
#include "tui/chat/code_points.hpp"

namespace elvora::tui {

std::optional<std::filesystem::path> history_path(const char* home) {
    // An empty or relative HOME would put the history in whatever folder the
    // chat was started from: it counts as unset.
    if (home == nullptr || home[0] != '/' || !utf8::is_valid(home)) return std::nullopt;
    return std::filesystem::path(home) / ".elvora-tools" / "history";
}

std::optional<std::filesystem::path> history_path() { return history_path(std::getenv("HOME")); }

namespace {

// Opens the history file only when it is a regular file. A FIFO would block
// the open (or a later read) until some other program came along, and a
// device or a folder is no history: the check is made before the open and
// again on what was opened, which is opened without blocking and never as a
// controlling terminal. Returns -1 for anything else.
int open_regular(const std::filesystem::path& path, int flags) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<std::string> load_history(const std::optional<std::filesystem::path>& path) {
    std::vector<std::string> entries;
    if (!path) return entries;
    const int fd = open_regular(*path, O_RDONLY);
    if (fd < 0) return entries;
    // Only the tail is read: a huge or sparse file costs no more than the
    // read limit. The window starts one byte early so that a line starting
    // right at its edge is kept whole; the cut line before it is dropped.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return entries;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::size_t limit = kHistoryReadLimit + 1;
    const bool cut = size > limit;
    if (cut && ::lseek(fd, static_cast<off_t>(size - limit), SEEK_SET) < 0) {
        ::close(fd);
        return entries;
    }
    std::string text;
    char buf[65536];
    while (text.size() < limit) {  // the file may grow while it is read
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return entries;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (cut) {
        const std::size_t first_end = text.find('\n');
        text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
    }
    if (!utf8::is_valid(text)) return entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) entries.emplace_back(line);
        start = end + 1;
    }
    return entries;
}

namespace {

// Creates each missing folder of `dir` owner-only; existing folders keep their mode.
bool make_private_folders(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

void append_history(const std::optional<std::filesystem::path>& path, std::string_view entry) {
    if (!path) return;
    if (!make_private_folders(path->parent_path())) return;
    const int fd = open_regular(*path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    std::string line(entry);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

std::string escape_history_entry(std::string_view prompt) {
    std::string out;
    out.reserve(prompt.size());
    for (char c : prompt) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::u32string load_history_entry(std::string_view entry) {
    std::string text;
    text.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\\' && i + 1 < entry.size() && entry[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += entry[i];
        }
    }
    return to_code_points(text);
}

}  // namespace elvora::tui
