/*
 * Completes slash commands by prefix over the command table, and returns the fixed text of the
 * /help notice.
 */
#include "tui/chat/slash_commands.hpp"

namespace elvora::tui {

std::vector<std::string_view> complete_slash_command(std::string_view input) {
    std::vector<std::string_view> out;
    // Input that does not start with a slash completes to nothing, so plain chat text never offers
    // commands.
    if (input.empty() || input.front() != '/') return out;
    for (std::string_view command : kSlashCommands)
        if (command.size() > input.size() && command.substr(0, input.size()) == input) out.push_back(command);
    return out;
}

std::string help_text() {
    return "Commands:\n"
           "  /emacs        Switch to Emacs keybindings\n"
           "  /vim          Switch to Vi keybindings (default)\n"
           "  /copy         Copy last Ivra response to clipboard\n"
           "  /timestamps   Toggle message timestamps\n"
           "  /clear        Clear chat and start new thread\n"
           "  /quit, /exit  Exit\n"
           "  /help         Show this help\n"
           "\n"
           "Keys:\n"
           "  Enter         Send message\n"
           "  Alt+Enter     Insert newline\n"
           "  Esc           Vi normal mode\n"
           "  Up/Down       Input history\n"
           "  PageUp/Down   Scroll chat\n"
           "  Tab           Complete /command\n"
           "  Ctrl+o        Toggle tool call details\n"
           "  Ctrl+C        Cancel stream / Exit";
}

}  // namespace elvora::tui
