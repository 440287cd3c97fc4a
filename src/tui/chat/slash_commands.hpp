#pragma once
// The slash commands of the input line and their Tab completion.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace elvora::tui {

inline constexpr std::array<std::string_view, 10> kSlashCommands = {
    "/clear", "/copy", "/emacs", "/exit", "/help", "/q", "/quit", "/timestamps", "/vi", "/vim",
};

// The commands, in table order, that begin with `input` and are longer than
// it; none unless the input begins with "/".
std::vector<std::string_view> complete_slash_command(std::string_view input);

// The "/help" notice.
std::string help_text();

}  // namespace elvora::tui
