#pragma once
// The entry of the terminal chat: puts the terminal into the chat screen's
// state, runs the chat until the user leaves, waits for every worker, and
// puts the terminal back. The screen is standard error; standard output is
// never written.

#include <optional>
#include <string>
#include <system_error>

#include "core/client.hpp"

namespace elvora::tui {

// A terminal input/output failure, or success.
std::error_code run_tui(const ElvoraClient& client, std::optional<std::string> runtime_uuid,
                        std::optional<std::string> model, std::optional<std::string> context_label,
                        std::optional<std::string> thread_id);

}  // namespace elvora::tui
