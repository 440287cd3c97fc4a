// The flow tools: list flows, trigger a run, list and read runs.

#include "core/models.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/support.hpp"

namespace elvora::mcp {
namespace {

// The runtime the call names: identifier, then workspace title, then
// deployment title. None of them is refused here, with the tools' own wording.
Result<std::string> resolve_target(const ElvoraClient& client, const RuntimeTargetParams& p) {
    // Refuses a call that names no runtime before any client request; all three values are passed
    // on, and the client's method decides which one is used.
    if (!p.has_target()) return fail(errors::MissingField{"target", "workspace, deployment, or uuid"});
    return client.resolve_runtime_target(p.workspace, p.deployment, p.uuid);
}

// Each read tool follows the same steps: resolve the runtime, return a lookup failure as a client
// failure without calling the listing, then wrap the client's result as JSON.
ToolOutcome list_flows(ElvoraClient& client, const ListFlowsParams& p) {
    auto runtime = resolve_target(client, p);
    if (!runtime) return client_failure(runtime.error());
    return json_result(client.list_flows(runtime.value()));
}

// The spec object is built while decoding, so the job owns only plain values.
struct RunFlowJob {
    RunFlowParams params;
    std::optional<Json> spec;

    // The target is resolved only when the job is called, not while decoding, so a failed lookup
    // becomes the job's outcome; an absent resume is sent as false.
    ToolOutcome operator()(ElvoraClient& client) const {
        auto runtime = resolve_target(client, params);
        if (!runtime) return client_failure(runtime.error());
        return json_result(client.run_flow(runtime.value(), params.flow, spec, params.resume.value_or(false)));
    }
};

ToolPrepare prepare_run_flow() {
    // Converts the spec to JSON once, including any kept extra keys, then clears it from the
    // params, so the job carries only the JSON form.
    return prepare_job<RunFlowParams>([](RunFlowParams params) {
        std::optional<Json> spec;
        if (params.spec) spec = record_to_json(*params.spec);
        params.spec.reset();
        return BlockingJob(RunFlowJob{std::move(params), std::move(spec)});
    });
}

ToolOutcome list_flow_runs(ElvoraClient& client, const ListFlowRunsParams& p) {
    auto runtime = resolve_target(client, p);
    if (!runtime) return client_failure(runtime.error());
    // Aggregate initialisation fills FlowRunFilters in member order, so reordering either side can
    // swap two strings or offset and limit without any compile error.
    FlowRunFilters filters{p.status, p.flow, p.since, p.until, p.offset, p.limit};
    return json_result(client.list_flow_runs(runtime.value(), filters));
}

ToolOutcome get_flow_run(ElvoraClient& client, const GetFlowRunParams& p) {
    auto runtime = resolve_target(client, p);
    if (!runtime) return client_failure(runtime.error());
    return json_result(client.get_flow_run(runtime.value(), p.name));
}

}  // namespace

// run_flow is built by hand rather than with make_tool because it needs the preparing step that
// converts spec; its schema still comes from RunFlowParams.
void add_flow_tools(std::vector<Tool>& tools) {
    tools.push_back(make_tool<ListFlowsParams>("list_flows", "List flows in a workspace or deployment", list_flows));
    tools.push_back(Tool{"run_flow",
                         "Trigger a flow run (checks health first; use resume=true to resume a paused "
                         "workspace/deployment)",
                         input_schema<RunFlowParams>(), prepare_run_flow()});
    tools.push_back(make_tool<ListFlowRunsParams>(
        "list_flow_runs", "List flow runs in a workspace or deployment, optionally filtered by status or flow name",
        list_flow_runs));
    tools.push_back(
        make_tool<GetFlowRunParams>("get_flow_run", "Get details of a specific flow run by name", get_flow_run));
}

}  // namespace elvora::mcp
