// The deployment tools: the runtimes of kind deployment.

#include "core/models.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/support.hpp"

namespace elvora::mcp {
namespace {

// runtime_filters builds the client's filters from the parameter record.
ToolOutcome list_deployments(ElvoraClient& client, const ListDeploymentsParams& p) {
    return json_result(client.list_deployments(runtime_filters(p)));
}

ToolOutcome get_deployment(ElvoraClient& client, const GetDeploymentParams& p) {
    // Both title and uuid are handed to the client as they came.
    return json_result(client.get_deployment(p.title, p.uuid));
}

// Auto-snooze is a workspace matter: this tool never sends it.
ToolOutcome create_deployment(ElvoraClient& client, const CreateDeploymentParams& p) {
    // runtime_create fills the fields shared with other runtime kinds. The automations flag is the
    // one deployment field set here.
    RuntimeCreate create = runtime_create(p);
    create.enable_automations = p.enable_automations;
    return json_result(client.create_deployment(create));
}

ToolOutcome update_deployment(ElvoraClient& client, const UpdateDeploymentParams& p) {
    // Same split as creation. The deployment is named by current_title and uuid, passed beside the
    // update record.
    RuntimeUpdate update = runtime_update(p);
    update.enable_automations = p.enable_automations;
    return json_result(client.update_deployment(p.current_title, p.uuid, update));
}

// A plain pass-through: the client's result is returned as JSON.
ToolOutcome pause_automations(ElvoraClient& client, const PauseDeploymentAutomationsParams& p) {
    return json_result(client.pause_deployment_automations(p.title, p.uuid));
}

ToolOutcome resume_automations(ElvoraClient& client, const ResumeDeploymentAutomationsParams& p) {
    return json_result(client.resume_deployment_automations(p.title, p.uuid));
}

ToolOutcome delete_deployment(ElvoraClient& client, const DeleteDeploymentParams& p) {
    // On success the outcome is a fixed text rather than JSON of the client's result. On failure
    // it is client_failure's error.
    auto deleted = client.delete_deployment(p.title, p.uuid);
    if (!deleted) return client_failure(deleted.error());
    return std::string("Deployment deleted");
}

}  // namespace

// Appends seven tools in this order, which is their order in the catalogue.
void add_deployment_tools(std::vector<Tool>& tools) {
    tools.push_back(make_tool<ListDeploymentsParams>(
        "list_deployments", "List deployments, optionally filtered by title, project, or environment",
        list_deployments));
    tools.push_back(
        make_tool<GetDeploymentParams>("get_deployment", "Get a deployment by title (or UUID)", get_deployment));
    tools.push_back(make_tool<CreateDeploymentParams>("create_deployment", "Create a deployment", create_deployment));
    tools.push_back(make_tool<UpdateDeploymentParams>(
        "update_deployment", "Update a deployment (only provided fields are changed)", update_deployment));
    tools.push_back(make_tool<PauseDeploymentAutomationsParams>(
        "pause_deployment_automations", "Pause automations on a deployment", pause_automations));
    tools.push_back(make_tool<ResumeDeploymentAutomationsParams>(
        "resume_deployment_automations", "Resume automations on a deployment", resume_automations));
    tools.push_back(make_tool<DeleteDeploymentParams>("delete_deployment", "Delete a deployment", delete_deployment));
}

}  // namespace elvora::mcp
