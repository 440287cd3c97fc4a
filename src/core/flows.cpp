// Flows and flow runs of one runtime, with the readiness gate before a run.

#include "core/client.hpp"
#include "core/url.hpp"

namespace elvora {

Result<std::vector<Flow>> ElvoraClient::list_flows(std::string_view runtime_uuid) const {
    // Validation happens before any request, and a failure is passed up unchanged as this
    // function's Result.
    auto runtime = required_segment(runtime_uuid, "runtime_uuid");
    if (!runtime) return std::move(runtime).take_failure();
    return request<std::vector<Flow>>("GET", "/api/v1/runtimes/" + runtime.value() + "/flows");
}

// Pause is checked before health, so a paused runtime with resume false fails with RuntimePaused
// whatever its health.
Status ElvoraClient::ensure_runtime_ready(const Runtime& runtime, std::string_view runtime_uuid, bool resume) const {
    if (runtime.paused) {
        if (!resume) return fail(errors::RuntimePaused{});
        auto resumed = resume_runtime(runtime_uuid);
        if (!resumed) return std::move(resumed).take_failure();
        return {};  // the resumed runtime's health is not looked at
    }
    // A runtime with no health value at all is its own failure, distinct from an unknown health
    // string.
    if (!runtime.health) return fail(errors::RuntimeHealthMissing{});
    const std::string_view health = *runtime.health;
    if (health == "running") return {};
    if (health == "starting") return fail(errors::RuntimeStarting{});
    if (health == "error") return fail(errors::RuntimeInErrorState{});
    // Any health other than the three known strings is reported with its text; e.g. "stopped"
    // gives health is 'stopped', expected 'running'.
    return fail(errors::RuntimeUnexpectedHealth{std::string(health)});
}

Result<FlowRunTrigger> ElvoraClient::run_flow(std::string_view runtime_uuid, std::string_view flow,
                                              std::optional<Json> spec, bool resume) const {
    // Both identifiers are checked before get_runtime, so bad input fails without contacting the
    // server.
    auto runtime_segment = required_segment(runtime_uuid, "runtime_uuid");
    if (!runtime_segment) return std::move(runtime_segment).take_failure();
    auto flow_segment = required_segment(flow, "flow");
    if (!flow_segment) return std::move(flow_segment).take_failure();

    // The runtime is fetched with the raw uuid; the checked segment is used only to build the run
    // path.
    auto runtime = get_runtime(runtime_uuid);
    if (!runtime) return std::move(runtime).take_failure();
    auto ready = ensure_runtime_ready(runtime.value(), runtime_uuid, resume);
    if (!ready) return std::move(ready).take_failure();

    std::string path = "/api/v1/runtimes/" + runtime_segment.value() + "/flows/" + flow_segment.value() + ":run";
    // Without a spec the POST carries no body; with one, the spec is moved into an object as
    // {"spec": ...}.
    if (!spec) return request<FlowRunTrigger>("POST", path);
    Json body = Json::object();
    body["spec"] = std::move(*spec);
    return request<FlowRunTrigger>("POST", path, &body);
}

Result<FlowRunList> ElvoraClient::list_flow_runs(std::string_view runtime_uuid, const FlowRunFilters& filters) const {
    QueryList list;
    // Here the runtime goes in the query string rather than the path, alongside the filters.
    push_query_param(list, "runtime_uuid", runtime_uuid);
    push_query_param(list, "status", filters.status);
    push_query_param(list, "flow", filters.flow);
    push_query_param(list, "since", filters.since);
    push_query_param(list, "until", filters.until);
    push_query_number(list, "offset", filters.offset);
    push_query_number(list, "limit", filters.limit);
    return request<FlowRunList>("GET", "/api/v1/flow-runs" + query_string(list));
}

Result<FlowRun> ElvoraClient::get_flow_run(std::string_view runtime_uuid, std::string_view name) const {
    // Only name is checked as a path segment; runtime_uuid goes into the query string.
    auto name_segment = required_segment(name, "name");
    if (!name_segment) return std::move(name_segment).take_failure();
    QueryList list;
    push_query_param(list, "runtime_uuid", runtime_uuid);
    return request<FlowRun>("GET", "/api/v1/flow-runs/" + name_segment.value() + query_string(list));
}

}  // namespace elvora
