#pragma once
// `ivra`: the assistant commands.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"
#include "tui/chat/terminal_session.hpp"

namespace elvora::cli {

CommandStatus handle_ivra(Console& console, const ElvoraClient& client, std::optional<IvraCommands> command,
                          OutputFormat output);

// The conversation to continue.
struct ConversationChoice {
    std::optional<std::string> thread_id;  // absent: a new conversation
};

// --resume takes the most recent conversation, --conversation a picked one,
// and otherwise the thread as given.
BasicResult<ConversationChoice, CliError> resolve_conversation(Console& console, const ElvoraClient& client,
                                                               const std::optional<std::string>& thread,
                                                               const std::optional<std::string>& conversation,
                                                               bool resume);

// A title or identifier to one conversation; several matches are offered as a
// numbered list when standard input is a terminal.
BasicResult<ConversationChoice, CliError> pick_conversation(Console& console, const ElvoraClient& client,
                                                            std::string_view title_or_id);

// Opens the terminal chat with the client, runtime, model, footer label and
// thread; tests put a recorder here instead of the real screen.
using TuiRunner = std::function<std::error_code(const ElvoraClient&, std::optional<std::string>, std::optional<std::string>,
                                                std::optional<std::string>, std::optional<std::string>)>;
TuiRunner& tui_runner();

}  // namespace elvora::cli
