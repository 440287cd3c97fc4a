#pragma once
// The chat state. Only the chat loop reads or writes it; workers reach it
// through WorkerEvent messages, the view only reads it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ivra_models.hpp"
#include "tui/chat/chat_message.hpp"
#include "tui/chat/key_mode.hpp"

namespace elvora::tui {

using MonoTime = std::chrono::steady_clock::time_point;

struct ActiveTool {
    std::string name;
    std::string arguments;
    friend bool operator==(const ActiveTool&, const ActiveTool&) = default;
};

struct App {
    std::vector<ChatMessage> messages;  // oldest first

    // The input line (may hold newlines) and the insertion point, 0..size.
    std::u32string input;
    std::size_t cursor = 0;

    std::vector<std::string> history;  // sent prompts, escaped, oldest first
    std::optional<std::size_t> history_index;  // set while browsing
    std::u32string saved_input;  // the input when browsing began
    std::optional<std::size_t> completion_index;  // selected Tab candidate

    KeyMode key_mode = KeyMode::ViInsert;
    std::optional<char32_t> pending_operator;  // 'd' or 'y' in Vi normal mode
    std::string yank_register;

    std::uint64_t scroll_offset = 0;  // lines scrolled up from the end
    bool follow = true;

    std::optional<std::string> thread_id;  // the thread the next prompt continues
    std::optional<std::string> runtime_uuid;
    std::optional<std::string> model;
    std::optional<std::string> context_label;
    std::string model_name;  // footer; empty until known
    std::optional<std::string> provider_name;

    bool streaming = false;  // from submission until the reply ends
    bool stopping = false;  // a cancel has not finished yet
    std::optional<IvraChatRequest> pending_request;  // for the next stream worker
    std::optional<std::uint64_t> pending_stop;  // cancelled reply waiting for its stop
    std::uint64_t current_request = 0;  // the reply whose events are accepted

    std::string revealed_text;  // streamed reply shown so far
    std::deque<char32_t> pending_text;  // received, not yet shown
    std::optional<ActiveTool> active_tool;
    std::optional<MonoTime> stream_started;
    MonoTime reveal_tick{};
    MonoTime spinner_tick{};
    unsigned spinner_frame = 0;  // 0..9

    bool show_timestamps = false;
    bool show_tool_details = false;
    bool raw_markdown = false;
    bool quit = false;
    bool force_quit = false;  // leave even though a cancel is still running

    // Moves every waiting character to the revealed text, then turns the
    // revealed text (when any) into an Ivra entry.
    void finish_streamed_reply(WallTime now);
    void push_info_message(std::string text, WallTime now);
    // finish_streamed_reply, then the reply is over: not streaming, not
    // stopping, no tool in progress, no start time.
    void end_reply(WallTime now);
};

// More than 80 characters become the first 80 followed by "...".
std::string truncate_with_ellipsis(std::string_view text);

}  // namespace elvora::tui
