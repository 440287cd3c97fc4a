#pragma once
// What every tool shares: decoding its record into a job, the result text in
// the records' declared-order JSON, and client errors as -32603.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/client.hpp"
#include "core/error.hpp"
#include "core/models.hpp"
#include "core/pretty_json.hpp"
#include "mcp/tools/params_table.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp {

inline ToolError client_failure(const Error& error) { return ToolError{INTERNAL_ERROR, error.message()}; }

// What the workspace and deployment tools send alike; each adds the fields
// of its own kind (auto-snooze for workspaces, automations for deployments).
template <class P>
RuntimeFilters runtime_filters(const P& p) {
    return RuntimeFilters{p.title, p.project, p.environment};
}

template <class P>
RuntimeCreate runtime_create(const P& p) {
    RuntimeCreate create = RuntimeCreate::create(p.title, p.environment, p.project, p.profile, p.git_branch);
    create.git_branch_base = p.git_branch_base;
    create.size = p.size;
    create.storage_size = p.storage_size;
    return create;
}

template <class P>
RuntimeUpdate runtime_update(const P& p) {
    RuntimeUpdate update;
    update.title = p.title;
    update.git_branch = p.git_branch;
    update.git_branch_base = p.git_branch_base;
    update.profile = p.profile;
    update.size = p.size;
    update.storage_size = p.storage_size;
    return update;
}

// Pretty JSON with a two-space indent, as the command line prints it.
template <class T>
ToolOutcome json_result(const T& value) {
    try {
        return pretty_json(value);
    } catch (const nlohmann::json::exception& e) {
        return ToolError{INTERNAL_ERROR, std::string("JSON serialization error: ") + e.what()};
    }
}

template <class T>
ToolOutcome json_result(const Result<T>& result) {
    if (!result) return client_failure(result.error());
    return json_result(result.value());
}

// A tool whose arguments decode into P; `make_job(params)` turns the decoded
// record into the blocking job. A decoding failure is the -32602 error.
template <ParamRecord P, class MakeJob>
ToolPrepare prepare_job(MakeJob make_job) {
    return [make_job](const nlohmann::json* arguments) -> std::variant<BlockingJob, ToolError> {
        std::string err;
        auto params = decode_params<P>(arguments, err);
        if (!params) return ToolError{INVALID_PARAMS, "failed to deserialize parameters: " + err};
        return make_job(std::move(*params));
    };
}

// The common case: `run(client, params)` is the blocking job.
template <ParamRecord P, class Run>
ToolPrepare prepare_with(Run run) {
    return prepare_job<P>([run](P params) {
        return BlockingJob([run, p = std::move(params)](ElvoraClient& client) { return run(client, p); });
    });
}

template <ParamRecord P, class Run>
Tool make_tool(std::string_view name, std::string_view description, Run run) {
    return Tool{name, description, input_schema<P>(), prepare_with<P>(std::move(run))};
}

// The families, each appending its tools in registration order.
void add_workspace_tools(std::vector<Tool>& tools);
void add_deployment_tools(std::vector<Tool>& tools);
void add_lookup_tools(std::vector<Tool>& tools);
void add_flow_tools(std::vector<Tool>& tools);
void add_assistant_tools(std::vector<Tool>& tools);

}  // namespace elvora::mcp
