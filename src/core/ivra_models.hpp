#pragma once
// Records of the assistant: providers and models, conversations, the chat
// request and its result, and the events of a streamed reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/record_io.hpp"

namespace elvora {

struct IvraProviderModel {
    std::string id;
    std::string name;

    static constexpr std::string_view record_name = "IvraProviderModel";
    static constexpr auto fields() {
        return std::make_tuple(field("id", &IvraProviderModel::id), field("name", &IvraProviderModel::name));
    }
};

struct IvraProvider {
    std::string id;
    std::string name;
    std::string default_model;
    std::vector<IvraProviderModel> models;

    static constexpr std::string_view record_name = "IvraProvider";
    static constexpr auto fields() {
        return std::make_tuple(field("id", &IvraProvider::id), field("name", &IvraProvider::name),
                               field("default_model", &IvraProvider::default_model),
                               field("models", &IvraProvider::models));
    }
};

// One assistant conversation; the API calls it a thread.
struct Conversation {
    std::string id;
    OptionalText title;
    std::string updated_at;
    std::optional<std::vector<RawJson>> messages;  // present and empty differs from absent
    std::optional<RawJson> context_window_stats;   // never null when present

    static constexpr std::string_view record_name = "Conversation";
    static constexpr auto fields() {
        return std::make_tuple(field("id", &Conversation::id), field("title", &Conversation::title),
                               field("updated_at", &Conversation::updated_at),
                               field_omitted_if_absent("messages", &Conversation::messages),
                               field_omitted_if_absent("context_window_stats", &Conversation::context_window_stats));
    }
};

struct ConversationList {
    std::vector<Conversation> threads;
    std::uint64_t total = 0;  // every conversation the server holds, not only this page

    static constexpr std::string_view record_name = "ConversationList";
    static constexpr auto fields() {
        return std::make_tuple(field("threads", &ConversationList::threads),
                               defaulted_field("total", &ConversationList::total));
    }
};

// The text a person reads in one stored message; empty when there is none.
std::string message_text(const Json& message);

// Request records.

struct ConversationFilters {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> title;
};

// A model identifier as the provider listing names it.
using IvraModel = std::string;

struct IvraChatRequest {
    std::string prompt;
    std::optional<std::string> runtime_uuid;
    std::optional<std::string> thread_id;  // absent: start a new thread
    std::optional<IvraModel> model;

    // The thread goes into the path, never into the body.
    Json to_body() const;
};

// The chat turn's result.

enum class IvraStreamStatus { Completed, Cancelled, Interrupted };

std::string_view to_text(IvraStreamStatus status);
inline OrderedJson to_output(IvraStreamStatus status) { return std::string(to_text(status)); }

struct IvraChatResponse {
    std::string message;  // only the collecting turn fills it
    std::string thread_id;
    IvraStreamStatus stream_status = IvraStreamStatus::Completed;
    std::optional<std::string> stream_error;  // present exactly when interrupted

    static constexpr std::string_view record_name = "IvraChatResponse";
    static constexpr auto fields() {
        return std::make_tuple(field("message", &IvraChatResponse::message),
                               field("thread_id", &IvraChatResponse::thread_id),
                               field("stream_status", &IvraChatResponse::stream_status),
                               field_omitted_if_absent("stream_error", &IvraChatResponse::stream_error));
    }
};

// One piece of a streamed reply, handed to the caller of the chat turn.
struct IvraStreamEvent {
    struct TextDelta {
        std::string text;
        friend bool operator==(const TextDelta&, const TextDelta&) = default;
    };
    struct ToolCall {
        std::string call_id;
        std::string name;
        std::string arguments;  // JSON text as sent; "{}" when the server sent none
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct ToolOutput {
        std::string call_id;
        std::string output;
        friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
    };

    std::variant<TextDelta, ToolCall, ToolOutput> value;

    friend bool operator==(const IvraStreamEvent&, const IvraStreamEvent&) = default;
};

}  // namespace elvora
