#pragma once
// What the worker threads tell the chat loop; the only road from a worker to
// the chat state. Reply events carry the number of the reply they belong to,
// so the loop can drop those of a cancelled reply.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ivra_models.hpp"
#include "tui/chat/chat_message.hpp"

namespace elvora::tui {

namespace worker_events {
struct ThreadId { std::string thread_id; std::uint64_t request = 0; };
struct TextDelta { std::string text; std::uint64_t request = 0; };
struct ToolCall { std::string name; std::string arguments; std::uint64_t request = 0; };
struct ToolResult { std::string name; std::string output; std::uint64_t request = 0; };
struct Done { IvraStreamStatus status = IvraStreamStatus::Completed; std::optional<std::string> stream_error; std::uint64_t request = 0; };
struct Error { std::string message; std::uint64_t request = 0; };
struct ProviderInfo { std::string model_name; std::optional<std::string> provider_name; };
struct History { std::vector<ChatMessage> messages; std::uint64_t request = 0; };
struct StopFinished { std::optional<std::string> error; };
}  // namespace worker_events

// Alternatives in tag order (ThreadId = 0 ... StopFinished = 8).
using WorkerEvent = std::variant<worker_events::ThreadId, worker_events::TextDelta, worker_events::ToolCall,
                                 worker_events::ToolResult, worker_events::Done, worker_events::Error,
                                 worker_events::ProviderInfo, worker_events::History, worker_events::StopFinished>;

}  // namespace elvora::tui
