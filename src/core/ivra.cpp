// The assistant's lookups: providers and models, conversations, and stopping
// a thread.

#include "core/client.hpp"
#include "core/ivra_lowercase.hpp"
#include "core/url.hpp"

namespace elvora {
namespace {

// Only the listed side is lower-cased here, so wanted_lower must already have gone through
// unicode_lowercase; passing the raw typed text would miss any name with capitals.
bool same_name(const std::string& listed, const std::string& wanted_lower) {
    return unicode_lowercase(listed) == wanted_lower;
}

// Tries id before name for each model, in listing order, and returns the first hit, so two models
// of one provider that both match never count as ambiguous. The pointer points into
// provider.models and is valid only while that vector lives.
const IvraProviderModel* first_matching_model(const IvraProvider& provider, const std::string& wanted_lower) {
    for (const auto& model : provider.models)
        if (same_name(model.id, wanted_lower) || same_name(model.name, wanted_lower)) return &model;
    return nullptr;
}

}  // namespace

Result<std::vector<IvraProvider>> ElvoraClient::list_ivra_providers() const {
    return request<std::vector<IvraProvider>>("GET", "/api/v1/ivra/providers");
}

// With no model asked for, nothing is looked up: the provider argument is ignored and no request
// is made. With a provider, it must match exactly one listed provider by name or id, and only
// there is the model looked for. Without one, every provider is searched and the model must match
// in exactly one of them.
Result<std::optional<std::string>> ElvoraClient::resolve_ivra_model(const std::optional<std::string>& provider,
                                                                    const std::optional<std::string>& model) const {
    if (!model) return std::optional<std::string>();
    auto listed = list_ivra_providers();
    if (!listed) return std::move(listed).take_failure();
    const auto& providers = listed.value();
    const std::string wanted = unicode_lowercase(*model);

    if (provider) {
        const std::string wanted_provider = unicode_lowercase(*provider);
        std::vector<const IvraProvider*> matches;
        for (const auto& p : providers)
            if (same_name(p.name, wanted_provider) || same_name(p.id, wanted_provider)) matches.push_back(&p);
        if (matches.empty()) {
            std::vector<std::string> available;
            for (const auto& p : providers) available.push_back(p.name + " (" + p.id + ")");
            // Each option reads as name then id, e.g. a provider with id p1 and name Alpha shows
            // as "Alpha (p1)".
            return fail(errors::NotFoundWithOptions{"ivra provider", *provider, std::move(available)});
        }
        // Two providers can match one text when one's name equals another's id, or when their
        // names differ only in case.
        if (matches.size() > 1) {
            std::vector<std::pair<std::string, std::string>> pairs;
            for (const auto* p : matches) pairs.emplace_back(p->id, p->name);
            return fail(errors::AmbiguousTitle{"ivra provider", *provider, std::move(pairs)});
        }
        const IvraProvider& chosen = *matches.front();
        // Returns the listed model id, not the typed text, so a typed display name becomes the id
        // the server knows.
        if (const auto* m = first_matching_model(chosen, wanted)) return std::optional<std::string>(m->id);
        std::vector<std::string> available;
        for (const auto& m : chosen.models) available.push_back(m.name);
        return fail(errors::NotFoundWithOptions{"model on provider '" + chosen.name + "'", *model, std::move(available)});
    }

    // Each provider adds at most one pair, its first matching model, so a model listed by two
    // providers, even under the same id, counts as two matches and is ambiguous.
    std::vector<std::pair<const IvraProvider*, const IvraProviderModel*>> matches;
    for (const auto& p : providers)
        if (const auto* m = first_matching_model(p, wanted)) matches.emplace_back(&p, m);
    if (matches.empty()) {
        std::vector<std::string> available;
        for (const auto& p : providers)
            for (const auto& m : p.models) available.push_back(m.name);
        return fail(errors::NotFoundWithOptions{"ivra model", *model, std::move(available)});
    }
    if (matches.size() == 1) return std::optional<std::string>(matches.front().second->id);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each entry carries the model id and a label naming its provider, e.g. ("m1", "Fast
    // (Alpha)").
    for (const auto& [p, m] : matches) pairs.emplace_back(m->id, m->name + " (" + p->name + ")");
    return fail(errors::AmbiguousTitle{"ivra model", *model, std::move(pairs)});
}

Result<ConversationList> ElvoraClient::list_conversations(const ConversationFilters& filters) const {
    QueryList list;
    push_query_number(list, "offset", filters.offset);
    push_query_number(list, "limit", filters.limit);
    push_query_param(list, "title", filters.title);
    return request<ConversationList>("GET", "/api/v1/ivra/threads" + query_string(list));
}

Result<Conversation> ElvoraClient::get_conversation(std::string_view id) const {
    auto segment = required_segment(id, "id");
    if (!segment) return std::move(segment).take_failure();
    return request<Conversation>("GET", "/api/v1/ivra/threads/" + segment.value());
}

Result<std::string> ElvoraClient::resolve_conversation_id(std::string_view title_or_id) const {
    // The text is first tried as an identifier, and on success the id is taken from the returned
    // record rather than the input. Only an API 404 falls through to the title search; any other
    // failure, transport ones included, is returned as it is.
    auto found = get_conversation(title_or_id);
    if (found) return std::move(found.value().id);
    const auto* api = found.error().as<errors::ApiError>();
    if (api == nullptr || api->status != 404) return std::move(found).take_failure();

    ConversationFilters filters;
    filters.title = std::string(title_or_id);
    auto listed = list_conversations(filters);
    if (!listed) return std::move(listed).take_failure();
    auto& threads = listed.value().threads;
    if (threads.empty()) return fail(errors::NotFound{"conversation", std::string(title_or_id)});
    if (threads.size() == 1) return std::move(threads.front().id);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& t : threads) pairs.emplace_back(t.id, t.title.value_or(""));
    return fail(errors::AmbiguousTitle{"conversation", std::string(title_or_id), std::move(pairs)});
}

Result<std::optional<std::string>> ElvoraClient::resolve_thread_id(const std::optional<std::string>& conversation,
                                                                   const std::optional<std::string>& thread_id) const {
    // A conversation, when given, overrides thread_id, which is then dropped.
    if (!conversation) return thread_id;
    auto resolved = resolve_conversation_id(*conversation);
    if (!resolved) return std::move(resolved).take_failure();
    return std::optional<std::string>(std::move(resolved.value()));
}

Result<RawJson> ElvoraClient::stop_thread(std::string_view thread_id) const {
    auto segment = required_segment(thread_id, "thread_id");
    if (!segment) return std::move(segment).take_failure();
    // The id is checked before a token is fetched, so a bad id fails without touching the token.
    auto token = access_token();
    if (!token) return std::move(token).take_failure();

    std::string path = "/api/v1/ivra/threads/" + segment.value() + "/stop";
    http::Request req;
    req.method = "POST";
    req.url = instance_api_url_ + path;
    req.headers.push_back({"Authorization", "Bearer " + token.value()});
    auto text = read_json_text(api_agent_->send(req, http::BodyPolicy::ReadAll), context_of("POST", path));
    if (!text) return std::move(text).take_failure();
    return RawJson::from_view(json::View::root(text.value()));
}

}  // namespace elvora
