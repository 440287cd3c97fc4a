#include "tui/chat/history_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.hpp"
#include "tui/chat/code_points.hpp"

namespace elvora::tui {

std::optional<std::filesystem::path> history_path(const char* home) {
    if (home == nullptr || !utf8::is_valid(home)) return std::nullopt;
    return std::filesystem::path(home) / ".elvora-tools" / "history";
}

std::optional<std::filesystem::path> history_path() { return history_path(std::getenv("HOME")); }

std::vector<std::string> load_history(const std::optional<std::filesystem::path>& path) {
    std::vector<std::string> entries;
    if (!path) return entries;
    std::string text;
    try {
        std::ifstream in(*path, std::ios::binary);
        if (!in) return entries;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return entries;
    } catch (const std::exception&) {  // a folder, or a read error
        return entries;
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
    const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
