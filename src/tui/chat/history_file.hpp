#pragma once
// The prompt history: one prompt a line, each newline of a prompt written as
// a backslash and "n"; the same escaped form is kept in memory. The file is
// read at start (its last kHistoryReadLimit bytes at most) and only ever
// appended to; its failures are silent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvora::tui {

inline constexpr std::size_t kHistoryLimit = 1000;
// How much of the history file's end is read at start: room for far more
// than kHistoryLimit ordinary prompts, and a bound for a huge or sparse file.
inline constexpr std::size_t kHistoryReadLimit = std::size_t{4} << 20;

// $HOME/.elvora-tools/history; none when HOME is unset, empty, relative or
// not valid UTF-8.
std::optional<std::filesystem::path> history_path(const char* home);
std::optional<std::filesystem::path> history_path();

// Every non-empty line, in file order, of the file's last kHistoryReadLimit
// bytes (a line cut by that edge is left out); empty when the file is missing, not a
// regular file (a FIFO, a device, a folder), unreadable or not valid UTF-8.
// Never blocks on what the path names.
std::vector<std::string> load_history(const std::optional<std::filesystem::path>& path);

// Appends one entry and a line feed. The folder is made 0700 and the file
// 0600, since prompts may hold anything the user typed. A path that names
// anything but a regular file is left alone.
void append_history(const std::optional<std::filesystem::path>& path, std::string_view entry);

std::string escape_history_entry(std::string_view prompt);
std::u32string load_history_entry(std::string_view entry);

}  // namespace elvora::tui
