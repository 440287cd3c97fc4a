// The workspace tools: the runtimes of kind workspace.

#include "core/models.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/support.hpp"

namespace elvora::mcp {
namespace {

// Only title, project and environment filter; json_result turns the client's result into pretty
// JSON or its error into -32603.
ToolOutcome list_workspaces(ElvoraClient& client, const ListWorkspacesParams& p) {
    return json_result(client.list_workspaces(runtime_filters(p)));
}

ToolOutcome get_workspace(ElvoraClient& client, const GetWorkspaceParams& p) {
    return json_result(client.get_workspace(p.title, p.uuid));
}

// Automations are a deployment matter: this tool never sends enable_automations.
ToolOutcome create_workspace(ElvoraClient& client, const CreateWorkspaceParams& p) {
    // runtime_create fills the fields shared with deployments; the auto-snooze timeout is the one
    // workspace field added after it.
    RuntimeCreate create = runtime_create(p);
    create.auto_snooze_timeout_minutes = p.auto_snooze_timeout_minutes;
    return json_result(client.create_workspace(create));
}

ToolOutcome update_workspace(ElvoraClient& client, const UpdateWorkspaceParams& p) {
    // p.current_title and p.uuid pick the workspace to change; p.title travels inside the update
    // as a value to set.
    RuntimeUpdate update = runtime_update(p);
    update.auto_snooze_timeout_minutes = p.auto_snooze_timeout_minutes;
    return json_result(client.update_workspace(p.current_title, p.uuid, update));
}

ToolOutcome pause_workspace(ElvoraClient& client, const PauseWorkspaceParams& p) {
    return json_result(client.pause_workspace(p.title, p.uuid));
}

ToolOutcome resume_workspace(ElvoraClient& client, const ResumeWorkspaceParams& p) {
    return json_result(client.resume_workspace(p.title, p.uuid));
}

ToolOutcome delete_workspace(ElvoraClient& client, const DeleteWorkspaceParams& p) {
    // Only whether the delete succeeded is used: success answers with fixed text instead of JSON,
    // failure with -32603.
    auto deleted = client.delete_workspace(p.title, p.uuid);
    if (!deleted) return client_failure(deleted.error());
    return std::string("Workspace deleted");
}

}  // namespace

// Tools are appended in the order below; each pairs its name and description with the schema of
// its params record and the function above.
void add_workspace_tools(std::vector<Tool>& tools) {
    tools.push_back(make_tool<ListWorkspacesParams>(
        "list_workspaces", "List workspaces, optionally filtered by title, project, or environment", list_workspaces));
    tools.push_back(make_tool<GetWorkspaceParams>("get_workspace", "Get a workspace by title (or UUID)", get_workspace));
    tools.push_back(make_tool<CreateWorkspaceParams>("create_workspace", "Create a workspace", create_workspace));
    tools.push_back(make_tool<UpdateWorkspaceParams>(
        "update_workspace", "Update a workspace (only provided fields are changed)", update_workspace));
    tools.push_back(make_tool<PauseWorkspaceParams>("pause_workspace", "Pause a workspace", pause_workspace));
    tools.push_back(make_tool<ResumeWorkspaceParams>("resume_workspace", "Resume a paused workspace", resume_workspace));
    tools.push_back(make_tool<DeleteWorkspaceParams>("delete_workspace", "Delete a workspace", delete_workspace));
}

}  // namespace elvora::mcp
