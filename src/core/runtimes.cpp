// Workspaces and deployments: one set of runtime endpoints, creation per kind.

#include "core/client.hpp"
#include "core/title_lookup.hpp"
#include "core/url.hpp"

namespace elvora {
namespace {

// Checks the uuid with required_segment and passes its failure on. Otherwise the path is the
// checked segment under /api/v1/runtimes plus `suffix`; for example, a segment "r1" with ":pause"
// gives "/api/v1/runtimes/r1:pause".
Result<std::string> runtime_path(std::string_view uuid, std::string_view suffix = {}) {
    auto segment = required_segment(uuid, "uuid");
    if (!segment) return std::move(segment).take_failure();
    return "/api/v1/runtimes/" + segment.value() + std::string(suffix);
}

// Copies the shared filters and fixes the kind; the id filter is left unset.
RuntimeListQuery kind_query(RuntimeKind kind, const RuntimeFilters& filters) {
    RuntimeListQuery query;
    query.title = filters.title;
    query.kind = kind;
    query.project = filters.project;
    query.environment = filters.environment;
    return query;
}

}  // namespace

Result<std::vector<Runtime>> ElvoraClient::list_runtimes(const RuntimeListQuery& query) const {
    QueryList list;
    push_query_param(list, "id", query.id);
    push_query_param(list, "title", query.title);
    // Kind is sent only when set, in its to_text form.
    if (query.kind) push_query_param(list, "kind", to_text(*query.kind));
    push_query_param(list, "project", query.project);
    push_query_param(list, "environment", query.environment);
    // GETs the shared listing with the query string appended, and the reply must read as a list of
    // Runtime.
    return request<std::vector<Runtime>>("GET", "/api/v1/runtimes" + query_string(list));
}

Result<Runtime> ElvoraClient::get_runtime(std::string_view uuid) const {
    auto path = runtime_path(uuid);
    if (!path) return std::move(path).take_failure();
    return request<Runtime>("GET", path.value());
}

// Lists by title and kind, then single_match reduces the list to one runtime, given the kind's
// text and the title for its error. A failed listing is passed on.
Result<Runtime> ElvoraClient::find_runtime_by_title(std::string_view title, RuntimeKind kind) const {
    RuntimeListQuery query;
    query.title = std::string(title);
    query.kind = kind;
    auto found = list_runtimes(query);
    if (!found) return std::move(found).take_failure();
    return single_match(std::move(found.value()), to_text(kind), title);
}

Result<std::string> ElvoraClient::resolve_runtime_uuid(std::string_view title, RuntimeKind kind,
                                                       const std::optional<std::string>& uuid) const {
    // A given uuid is returned as is, with no request and no check of its kind or of the title.
    if (uuid) return *uuid;
    auto runtime = find_runtime_by_title(title, kind);
    if (!runtime) return std::move(runtime).take_failure();
    return std::move(runtime->uuid);
}

Result<std::string> ElvoraClient::resolve_runtime_target(const std::optional<std::string>& workspace,
                                                         const std::optional<std::string>& deployment,
                                                         const std::optional<std::string>& uuid) const {
    // Precedence is uuid, then workspace title, then deployment title, so with both titles given
    // the deployment one is ignored. With none given, the result is a MissingField error naming
    // the three options.
    if (uuid) return *uuid;
    if (workspace) return resolve_runtime_uuid(*workspace, RuntimeKind::Workspace, std::nullopt);
    if (deployment) return resolve_runtime_uuid(*deployment, RuntimeKind::Deployment, std::nullopt);
    return fail(errors::MissingField{"workspace, deployment, or uuid", "target"});
}

// The caller picks the kind-specific creation path, and the body comes from create.to_body().
Result<Runtime> ElvoraClient::create_runtime(std::string_view path, const RuntimeCreate& create) const {
    Json body = create.to_body();
    return request<Runtime>("POST", std::string(path), &body);
}

Result<Runtime> ElvoraClient::update_runtime(std::string_view uuid, const RuntimeUpdate& update) const {
    auto path = runtime_path(uuid);
    if (!path) return std::move(path).take_failure();
    // The PATCH body comes from update.to_body().
    Json body = update.to_body();
    return request<Runtime>("PATCH", path.value(), &body);
}

Result<Runtime> ElvoraClient::pause_runtime(std::string_view uuid) const {
    // Pause and resume are bodiless POSTs to the runtime path with an action suffix.
    auto path = runtime_path(uuid, ":pause");
    if (!path) return std::move(path).take_failure();
    return request<Runtime>("POST", path.value());
}

Result<Runtime> ElvoraClient::resume_runtime(std::string_view uuid) const {
    auto path = runtime_path(uuid, ":resume");
    if (!path) return std::move(path).take_failure();
    return request<Runtime>("POST", path.value());
}

// Deletion returns a Status rather than a Runtime, so the request is built here: the bearer token,
// and instance_api_url_ plus the runtime path. It is sent with SkipOnSuccess, and ensure_success
// checks the reply in the context of the method and path.
Status ElvoraClient::delete_runtime(std::string_view uuid) const {
    auto path = runtime_path(uuid);
    if (!path) return std::move(path).take_failure();
    auto token = access_token();
    // A token failure returns before anything is sent.
    if (!token) return std::move(token).take_failure();
    http::Request req{"DELETE", instance_api_url_ + path.value(), {{"Authorization", "Bearer " + token.value()}},
                      std::nullopt};
    return ensure_success(api_agent_->send(req, http::BodyPolicy::SkipOnSuccess), context_of("DELETE", path.value()));
}

namespace {

// Resolves a deployment only, by uuid or title, then patches with just enable_automations set. The
// pause and resume forms below differ only in the flag.
Result<Runtime> set_automations(const ElvoraClient& client, std::string_view title,
                                const std::optional<std::string>& uuid, bool enabled) {
    auto id = client.resolve_runtime_uuid(title, RuntimeKind::Deployment, uuid);
    if (!id) return std::move(id).take_failure();
    RuntimeUpdate update;
    update.enable_automations = enabled;
    return client.update_runtime(id.value(), update);
}

}  // namespace

Result<Runtime> ElvoraClient::pause_deployment_automations(std::string_view title,
                                                           const std::optional<std::string>& uuid) const {
    return set_automations(*this, title, uuid, false);
}

Result<Runtime> ElvoraClient::resume_deployment_automations(std::string_view title,
                                                            const std::optional<std::string>& uuid) const {
    return set_automations(*this, title, uuid, true);
}

// Both lists go through kind_query, so they differ only in kind.
Result<std::vector<Runtime>> ElvoraClient::list_workspaces(const RuntimeFilters& filters) const {
    return list_runtimes(kind_query(RuntimeKind::Workspace, filters));
}

Result<std::vector<Runtime>> ElvoraClient::list_deployments(const RuntimeFilters& filters) const {
    return list_runtimes(kind_query(RuntimeKind::Deployment, filters));
}

// A uuid is fetched directly, with no check that it is a workspace. Otherwise the title must match
// a single workspace.
Result<Runtime> ElvoraClient::get_workspace(std::string_view title, const std::optional<std::string>& uuid) const {
    if (uuid) return get_runtime(*uuid);
    return find_runtime_by_title(title, RuntimeKind::Workspace);
}

// Same as get_workspace, for deployments.
Result<Runtime> ElvoraClient::get_deployment(std::string_view title, const std::optional<std::string>& uuid) const {
    if (uuid) return get_runtime(*uuid);
    return find_runtime_by_title(title, RuntimeKind::Deployment);
}

// Creation posts to a per-kind path, not to the shared runtimes path.
Result<Runtime> ElvoraClient::create_workspace(const RuntimeCreate& create) const {
    return create_runtime("/api/v1/workspaces", create);
}

Result<Runtime> ElvoraClient::create_deployment(const RuntimeCreate& create) const {
    return create_runtime("/api/v1/deployments", create);
}

Result<Runtime> ElvoraClient::update_workspace(std::string_view title, const std::optional<std::string>& uuid,
                                               const RuntimeUpdate& update) const {
    // Resolves the uuid first, so an unresolved title fails before any PATCH.
    auto id = resolve_runtime_uuid(title, RuntimeKind::Workspace, uuid);
    if (!id) return std::move(id).take_failure();
    return update_runtime(id.value(), update);
}

Result<Runtime> ElvoraClient::update_deployment(std::string_view title, const std::optional<std::string>& uuid,
                                                const RuntimeUpdate& update) const {
    auto id = resolve_runtime_uuid(title, RuntimeKind::Deployment, uuid);
    if (!id) return std::move(id).take_failure();
    return update_runtime(id.value(), update);
}

Result<Runtime> ElvoraClient::pause_workspace(std::string_view title, const std::optional<std::string>& uuid) const {
    // Pause and resume resolve titles among workspaces only.
    auto id = resolve_runtime_uuid(title, RuntimeKind::Workspace, uuid);
    if (!id) return std::move(id).take_failure();
    return pause_runtime(id.value());
}

Result<Runtime> ElvoraClient::resume_workspace(std::string_view title, const std::optional<std::string>& uuid) const {
    auto id = resolve_runtime_uuid(title, RuntimeKind::Workspace, uuid);
    if (!id) return std::move(id).take_failure();
    return resume_runtime(id.value());
}

// Delete resolves the uuid by kind, then goes through delete_runtime.
Status ElvoraClient::delete_workspace(std::string_view title, const std::optional<std::string>& uuid) const {
    auto id = resolve_runtime_uuid(title, RuntimeKind::Workspace, uuid);
    if (!id) return std::move(id).take_failure();
    return delete_runtime(id.value());
}

Status ElvoraClient::delete_deployment(std::string_view title, const std::optional<std::string>& uuid) const {
    auto id = resolve_runtime_uuid(title, RuntimeKind::Deployment, uuid);
    if (!id) return std::move(id).take_failure();
    return delete_runtime(id.value());
}

}  // namespace elvora
