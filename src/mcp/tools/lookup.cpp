// The lookup tools: environments, projects and configuration profiles.

#include "core/models.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/support.hpp"

namespace elvora::mcp {
namespace {

// The record has no fields, so any keys in the call are ignored by the decoder.
ToolOutcome list_environments(ElvoraClient& client, const ListEnvironmentsParams&) {
    return json_result(client.list_environments());
}

// title is required, so decoding has already refused a call without it.
ToolOutcome get_environment(ElvoraClient& client, const GetEnvironmentParams& p) {
    return json_result(client.get_environment(p.title));
}

ToolOutcome list_projects(ElvoraClient& client, const ListProjectsParams&) {
    return json_result(client.list_projects());
}

ToolOutcome get_project(ElvoraClient& client, const GetProjectParams& p) {
    return json_result(client.get_project(p.title));
}

// Profiles belong to a runtime (identifier, then workspace title, then
// deployment title) or else to a project and branch given together.
ToolOutcome list_profiles(ElvoraClient& client, const ListProfilesParams& p) {
    // An explicit uuid skips every title lookup; otherwise a workspace title wins over a
    // deployment title, and only the winner is looked up.
    std::optional<std::string> runtime_uuid = p.uuid;
    if (!runtime_uuid && (p.workspace || p.deployment)) {
        auto runtime = p.workspace ? client.find_runtime_by_title(*p.workspace, RuntimeKind::Workspace)
                                   : client.find_runtime_by_title(*p.deployment, RuntimeKind::Deployment);
        if (!runtime) return client_failure(runtime.error());
        runtime_uuid = runtime->uuid;
    }
    // The runtime path passes neither project nor branch, so {"uuid":"u","project":"p"} lists the
    // profiles of runtime u and ignores p.
    if (runtime_uuid) return json_result(client.list_profiles(runtime_uuid, std::nullopt, std::nullopt));
    if (p.project) {
        // A project without a branch is refused instead of being sent with only half of the pair.
        if (!p.branch) return client_failure(errors::MissingField{"list_profiles", "branch (required with project)"});
        return json_result(client.list_profiles(std::nullopt, p.project, p.branch));
    }
    // Reached when no runtime and no project is given; a branch given alone also ends here.
    return client_failure(errors::MissingField{"list_profiles", "workspace, deployment, project, or uuid"});
}

}  // namespace

void add_lookup_tools(std::vector<Tool>& tools) {
    tools.push_back(make_tool<ListEnvironmentsParams>("list_environments", "List environments", list_environments));
    tools.push_back(make_tool<GetEnvironmentParams>("get_environment", "Get an environment by title", get_environment));
    tools.push_back(make_tool<ListProjectsParams>("list_projects", "List projects", list_projects));
    tools.push_back(make_tool<GetProjectParams>("get_project", "Get a project by title", get_project));
    tools.push_back(make_tool<ListProfilesParams>(
        "list_profiles", "List available profiles for a workspace, deployment, or project+branch", list_profiles));
}

}  // namespace elvora::mcp
