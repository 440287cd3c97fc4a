// The assistant tools: conversations, providers and one chat turn.

#include <memory>

#include "core/ivra_models.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/support.hpp"

namespace elvora::mcp {
namespace {

// Only offset and limit are copied from the parameters; every other field of the filters keeps its
// default value.
ToolOutcome list_conversations(ElvoraClient& client, const ListConversationsParams& p) {
    ConversationFilters filters;
    filters.offset = p.offset;
    filters.limit = p.limit;
    return json_result(client.list_conversations(filters));
}

// Without the hint the text may be a title: the identifier lookup comes first.
ToolOutcome get_conversation(ElvoraClient& client, const GetConversationParams& p) {
    // An absent hint counts as false. With the hint set, the text goes straight to the fetch with
    // no lookup, so a title sent this way is looked up as an identifier.
    if (p.use_id.value_or(false)) return json_result(client.get_conversation(p.title_or_id));
    // Resolves the text to an identifier. A failed resolution becomes the call's error through
    // client_failure, and nothing is fetched.
    auto id = client.resolve_conversation_id(p.title_or_id);
    if (!id) return client_failure(id.error());
    return json_result(client.get_conversation(id.value()));
}

// Runtime, then model, then thread; the first failure ends the call before the chat.
ToolOutcome ivra(ElvoraClient& client, const IvraParams& p) {
    IvraChatRequest request;
    request.prompt = p.prompt;
    // The runtime is resolved only when the parameters name a target; otherwise runtime_uuid keeps
    // its default.
    if (p.has_target()) {
        auto runtime = client.resolve_runtime_target(p.workspace, p.deployment, p.uuid);
        if (!runtime) return client_failure(runtime.error());
        request.runtime_uuid = std::move(runtime.value());
    }
    // The model is always resolved, whether or not a runtime target was given.
    auto model = client.resolve_ivra_model(p.provider, p.model);
    if (!model) return client_failure(model.error());
    request.model = std::move(model.value());
    // The thread comes from either the conversation or the thread identifier. Its failure also
    // ends the call before client.ivra is reached.
    auto thread = client.resolve_thread_id(p.conversation, p.thread_id);
    if (!thread) return client_failure(thread.error());
    request.thread_id = std::move(thread.value());
    return json_result(client.ivra(request));
}

// Takes no arguments: whatever is sent is ignored, never decoded.
Tool list_ivra_providers_tool() {
    // The schema has an empty properties object and type "object". The keys are written sorted,
    // which matches nlohmann::json's own order.
    auto schema = std::make_shared<const Json>(Json{{"properties", Json::object()}, {"type", "object"}});
    // The arguments pointer is never read, so nullptr and any object behave alike, and this
    // prepare never yields a ToolError.
    ToolPrepare prepare = [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return BlockingJob([](ElvoraClient& client) { return json_result(client.list_ivra_providers()); });
    };
    return Tool{"list_ivra_providers", "List Ivra providers and their enabled models", std::move(schema),
                std::move(prepare)};
}

}  // namespace

// Appends four tools. Their push order is their place in the catalogue after the tools added
// before this call.
void add_assistant_tools(std::vector<Tool>& tools) {
    tools.push_back(make_tool<ListConversationsParams>(
        "list_conversations", "List recent Ivra conversations, ordered by most recent first", list_conversations));
    tools.push_back(make_tool<GetConversationParams>(
        "get_conversation",
        "Get an Ivra conversation by title or ID, including full message history. Auto-detects whether the input is "
        "a conversation ID or title (tries ID lookup first, then title search). Set use_id=true only as an "
        "optimization hint when you know the input is an ID.",
        get_conversation));
    tools.push_back(list_ivra_providers_tool());
    tools.push_back(make_tool<IvraParams>("ivra", "Chat with Ivra, the Elvora AI assistant", ivra));
}

}  // namespace elvora::mcp
