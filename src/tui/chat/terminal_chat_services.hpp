#pragma once
// The chat's real services: the system clocks, the history file, the
// clipboard (a desktop session's clipboard tool, else the terminal) and the
// bell through the terminal.

#include <filesystem>
#include <optional>

#include "core/clock.hpp"
#include "tui/chat/chat_services.hpp"
#include "tui/terminal/terminal.hpp"

namespace elvora::tui {

class TerminalChatServices final : public ChatServices {
public:
    TerminalChatServices(const Clock& clock, term::Terminal& terminal,
                         std::optional<std::filesystem::path> history_file)
        : clock_(clock), terminal_(terminal), history_file_(std::move(history_file)) {}

    WallTime wall_now() const override;
    MonoTime monotonic_now() const override { return clock_.monotonic_now(); }
    void save_history_entry(std::string_view entry) override;
    std::optional<std::string> copy_to_clipboard(std::string_view text) override;
    void ring_bell() override;

private:
    const Clock& clock_;
    term::Terminal& terminal_;
    std::optional<std::filesystem::path> history_file_;
};

}  // namespace elvora::tui
