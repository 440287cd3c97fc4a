#pragma once
// The client object: configuration, authentication, the request rules and
// every resource operation of the instance API.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/ivra_models.hpp"
#include "core/models.hpp"
#include "core/auth_cache.hpp"
#include "core/per_process.hpp"
#include "core/secret.hpp"

namespace elvora {

inline constexpr const char* USER_AGENT = "elvora-tools/1.5.0";

using HttpOutcome = BasicResult<http::Reply, http::TransportError>;

// Reply rules shared by every call that holds its own reply.
Error api_error_from_body(std::uint16_t status, std::string_view body);
Status ensure_success(HttpOutcome reply, const std::string& context);
// A successful reply's body, checked to be one JSON value and left as text:
// callers read it in place (json::View), as a tree of a reply costs many
// times its size.
Result<std::string> read_json_text(HttpOutcome reply, const std::string& context);
// Steps shared by the above: transport failure mapping, UTF-8 check, status check.
Result<std::string> read_success_text(HttpOutcome reply, const std::string& context);

// Callbacks of the chat turn, both called on the calling thread: the thread
// identifier once the server has named it, then each reply event; an event
// callback answering true stops the turn.
using IvraThreadCallback = std::function<void(const std::string& thread_id)>;
using IvraEventCallback = std::function<bool(IvraStreamEvent event)>;

class ElvoraClient {
public:
    // Replaceable pieces for tests; anything left empty gets the real one.
    struct Seams {
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<http::Agent> api_agent;
        std::shared_ptr<http::Agent> streaming_agent;
    };

    static Result<std::unique_ptr<ElvoraClient>> create(Config config);
    static Result<std::unique_ptr<ElvoraClient>> create(Config config, Seams seams);

    ElvoraClient(const ElvoraClient&) = delete;
    ElvoraClient& operator=(const ElvoraClient&) = delete;
    ~ElvoraClient();

    const std::string& instance_api_url() const { return instance_api_url_; }
    const std::string& service_account_id() const { return service_account_id_; }
    const Clock& clock() const { return *clock_; }
    http::Agent& api_agent() const { return *api_agent_; }
    http::Agent& streaming_agent() const { return *streaming_agent_; }

    // Authentication.
    Result<std::string> access_token() const;
    Result<std::string> build_service_account_jwt(const std::string& cloud_api_domain, std::uint64_t now) const;

    // The generic JSON call: GET or POST without a body, POST or PATCH with one.
    template <class T>
    Result<T> request(std::string_view method, const std::string& path, const Json* body = nullptr) const {
        auto text = request_text(method, path, body);
        if (!text) return std::move(text).take_failure();
        auto decoded = decode_document<T>(text.value());
        if (!decoded) {
            return fail(errors::JsonParseFailed{context_of(method, path) + " response",
                                                {std::move(decoded.error()), "JsonError"}});
        }
        return std::move(decoded.value());
    }

    // Runtimes.
    Result<std::vector<Runtime>> list_runtimes(const RuntimeListQuery& query) const;
    Result<Runtime> get_runtime(std::string_view uuid) const;
    Result<Runtime> find_runtime_by_title(std::string_view title, RuntimeKind kind) const;
    Result<std::string> resolve_runtime_uuid(std::string_view title, RuntimeKind kind,
                                             const std::optional<std::string>& uuid) const;
    Result<std::string> resolve_runtime_target(const std::optional<std::string>& workspace,
                                               const std::optional<std::string>& deployment,
                                               const std::optional<std::string>& uuid) const;
    Result<Runtime> create_runtime(std::string_view path, const RuntimeCreate& create) const;
    Result<Runtime> update_runtime(std::string_view uuid, const RuntimeUpdate& update) const;
    Result<Runtime> pause_runtime(std::string_view uuid) const;
    Result<Runtime> resume_runtime(std::string_view uuid) const;
    Status delete_runtime(std::string_view uuid) const;
    Result<Runtime> pause_deployment_automations(std::string_view title, const std::optional<std::string>& uuid) const;
    Result<Runtime> resume_deployment_automations(std::string_view title, const std::optional<std::string>& uuid) const;

    Result<std::vector<Runtime>> list_workspaces(const RuntimeFilters& filters) const;
    Result<std::vector<Runtime>> list_deployments(const RuntimeFilters& filters) const;
    Result<Runtime> get_workspace(std::string_view title, const std::optional<std::string>& uuid) const;
    Result<Runtime> get_deployment(std::string_view title, const std::optional<std::string>& uuid) const;
    Result<Runtime> create_workspace(const RuntimeCreate& create) const;
    Result<Runtime> create_deployment(const RuntimeCreate& create) const;
    Result<Runtime> update_workspace(std::string_view title, const std::optional<std::string>& uuid,
                                     const RuntimeUpdate& update) const;
    Result<Runtime> update_deployment(std::string_view title, const std::optional<std::string>& uuid,
                                      const RuntimeUpdate& update) const;
    Result<Runtime> pause_workspace(std::string_view title, const std::optional<std::string>& uuid) const;
    Result<Runtime> resume_workspace(std::string_view title, const std::optional<std::string>& uuid) const;
    Status delete_workspace(std::string_view title, const std::optional<std::string>& uuid) const;
    Status delete_deployment(std::string_view title, const std::optional<std::string>& uuid) const;

    // Environments, projects and profiles.
    Result<std::vector<Environment>> list_environments() const;
    Result<Environment> get_environment(std::string_view title) const;
    Result<std::vector<Project>> list_projects() const;
    Result<Project> get_project(std::string_view title) const;
    Result<std::vector<std::string>> list_profiles(const std::optional<std::string>& runtime_uuid,
                                                   const std::optional<std::string>& project,
                                                   const std::optional<std::string>& branch) const;

    // Flows and flow runs.
    Result<std::vector<Flow>> list_flows(std::string_view runtime_uuid) const;
    Result<FlowRunTrigger> run_flow(std::string_view runtime_uuid, std::string_view flow, std::optional<Json> spec,
                                    bool resume) const;
    Result<FlowRunList> list_flow_runs(std::string_view runtime_uuid, const FlowRunFilters& filters) const;
    Result<FlowRun> get_flow_run(std::string_view runtime_uuid, std::string_view name) const;
    Status ensure_runtime_ready(const Runtime& runtime, std::string_view runtime_uuid, bool resume) const;

    // Assistant.
    Result<std::vector<IvraProvider>> list_ivra_providers() const;
    // No model gives no identifier, without any request; names match ignoring case.
    Result<std::optional<std::string>> resolve_ivra_model(const std::optional<std::string>& provider,
                                                          const std::optional<std::string>& model) const;
    Result<ConversationList> list_conversations(const ConversationFilters& filters) const;
    Result<Conversation> get_conversation(std::string_view id) const;
    // By identifier first; by title only when that lookup answers 404.
    Result<std::string> resolve_conversation_id(std::string_view title_or_id) const;
    Result<std::optional<std::string>> resolve_thread_id(const std::optional<std::string>& conversation,
                                                         const std::optional<std::string>& thread_id) const;
    Result<RawJson> stop_thread(std::string_view thread_id) const;
    // One chat turn; the result's status tells how the reply ended.
    Result<IvraChatResponse> ivra_streaming(const IvraChatRequest& request, const IvraThreadCallback& on_thread,
                                            const IvraEventCallback& on_event) const;
    // The turn with the text collected; fails unless the reply completed.
    Result<IvraChatResponse> ivra(const IvraChatRequest& request) const;

    static std::string context_of(std::string_view method, std::string_view path);

private:
    ElvoraClient() = default;

    Result<std::string> request_text(std::string_view method, const std::string& path, const Json* body) const;
    Result<std::string> fetch_auth_config() const;
    Result<std::pair<std::string, std::uint64_t>> exchange_token(const std::string& jwt) const;

    std::string instance_api_url_;
    std::string service_account_id_;
    SecretBytes seed_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<http::Agent> api_agent_;
    std::shared_ptr<http::Agent> streaming_agent_;

    // A forked child starts from what its parent had settled, never from a
    // fetch one of the parent's threads was in the middle of.
    mutable PerProcess<AuthCache> auth_;
};

// A runtime, flow or run identifier as one path segment; an empty one is refused
// so that a call can never address the collection instead of an item.
Result<std::string> required_segment(std::string_view value, const char* field);

}  // namespace elvora
