/*
 * Declares each tool's argument record as a plain struct whose static params() returns a tuple of
 * param entries, each built from a key, a member pointer and a description; the templates in
 * params_table.hpp walk that tuple to decode arguments, publish the schema and, for FlowRunSpec,
 * write the spec object. Field groups that several tools share sit in base structs with static
 * helpers, and each concrete record derives from one and appends its own entries with
 * std::tuple_cat. Member types decide the kind: a plain std::string is required, and every
 * std::optional member is optional and reads null as absent. Tuple order fixes the "required" list
 * and which missing field is reported first.
 */
#pragma once
// The parameter records of the MCP tools, in catalogue order. Each record's
// table names its fields once; decoding, the published schema and (for the
// flow-run options) the request's spec object all come from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/tools/params_table.hpp"

namespace elvora::mcp {

// Shared by TitleWithUuid and UpdateRuntimeFields, so the uuid override reads the same in every
// get, pause, resume, delete and update schema.
inline constexpr std::string_view UUID_OVERRIDE = "Use UUID instead of title (optional override)";

// A runtime named by title, with an identifier that replaces the lookup.
struct TitleWithUuid {
    // A plain std::string, so title is required: a call that gives only uuid is still refused with
    // "missing field `title`".
    std::string title;
    std::optional<std::string> uuid;

    // The member pointers name TitleWithUuid's members, yet read_record applies them to the
    // derived record; a pointer to a base member works on a derived object, so each derived record
    // can reuse this tuple unchanged.
    static constexpr auto title_and_uuid(std::string_view title_description) {
        return std::make_tuple(param("title", &TitleWithUuid::title, title_description),
                               param("uuid", &TitleWithUuid::uuid, UUID_OVERRIDE));
    }
};

// All three fields are optional, so a call with no arguments decodes to an unfiltered list.
struct RuntimeFilterParams {
    std::optional<std::string> title;
    std::optional<std::string> project;
    std::optional<std::string> environment;

    static constexpr auto filter_params(std::string_view title_description) {
        return std::make_tuple(param("title", &RuntimeFilterParams::title, title_description),
                               param("project", &RuntimeFilterParams::project, "Filter by project name (or UUID)"),
                               param("environment", &RuntimeFilterParams::environment,
                                     "Filter by environment name (or UUID)"));
    }
};

// The eight fields that creating a workspace and a deployment share.
struct CreateRuntimeFields {
    // Five required strings: a create call missing several of them is refused naming the first in
    // this order, so a call without title and profile reports "missing field `title`".
    std::string title;
    std::string environment;
    std::string project;
    std::string profile;
    std::string git_branch;
    std::optional<std::string> git_branch_base;
    std::optional<std::string> size;
    // Read as u32: 5000000000 fails as an invalid value above the u32 range, -1 as an invalid
    // value, and 10.5 as an invalid type.
    std::optional<std::uint32_t> storage_size;

    static constexpr auto create_params(std::string_view title_description) {
        using C = CreateRuntimeFields;
        return std::make_tuple(param("title", &C::title, title_description),
                               param("environment", &C::environment, "Environment name (or UUID)"),
                               param("project", &C::project, "Project name (or UUID)"),
                               param("profile", &C::profile, "Configuration profile"),
                               param("git_branch", &C::git_branch, "Git branch to use"),
                               param("git_branch_base", &C::git_branch_base, "Base git branch (optional)"),
                               param("size", &C::size, "Size (e.g. \"Small\", \"Medium\", \"Large\")"),
                               param("storage_size", &C::storage_size, "Storage size in GB"));
    }
};

// The eight fields that updating a workspace and a deployment share.
struct UpdateRuntimeFields {
    // The only required field; it names the runtime to find, while title below carries the new
    // name, so the two keys never mean the same thing.
    std::string current_title;
    std::optional<std::string> uuid;
    std::optional<std::string> title;
    std::optional<std::string> git_branch;
    std::optional<std::string> git_branch_base;
    std::optional<std::string> profile;
    std::optional<std::string> size;
    std::optional<std::uint32_t> storage_size;

    static constexpr auto update_params(std::string_view title_description) {
        using U = UpdateRuntimeFields;
        return std::make_tuple(param("current_title", &U::current_title, title_description),
                               param("uuid", &U::uuid, UUID_OVERRIDE), param("title", &U::title, "New title"),
                               param("git_branch", &U::git_branch, "Switch to a different git branch"),
                               param("git_branch_base", &U::git_branch_base, "New base git branch"),
                               param("profile", &U::profile, "New profile"), param("size", &U::size, "New size"),
                               param("storage_size", &U::storage_size, "New storage size in GB"));
    }
};

// A runtime named by workspace title, deployment title or identifier.
struct RuntimeTargetParams {
    // All three are optional at decode time; precedence among them is decided by the caller, such
    // as resolve_target or list_profiles.
    std::optional<std::string> workspace;
    std::optional<std::string> deployment;
    std::optional<std::string> uuid;

    // Checks presence only: an empty title still counts as a target here.
    bool has_target() const { return workspace || deployment || uuid; }

    static constexpr auto target_params() {
        using T = RuntimeTargetParams;
        // Exclusivity is stated only in these descriptions; decoding accepts all three keys
        // together.
        return std::make_tuple(
            param("workspace", &T::workspace, "Workspace title (mutually exclusive with deployment/uuid)"),
            param("deployment", &T::deployment, "Deployment title (mutually exclusive with workspace/uuid)"),
            param("uuid", &T::uuid, "UUID (direct override, bypasses title lookup)"));
    }
};

// Workspaces.

struct ListWorkspacesParams : RuntimeFilterParams {
    // record_name becomes the schema's "title" and appears in a type error, e.g. "expected struct
    // ListWorkspacesParams" when the arguments are not an object.
    static constexpr std::string_view record_name = "ListWorkspacesParams";
    static constexpr auto params() { return filter_params("Filter by workspace title"); }
};

struct GetWorkspaceParams : TitleWithUuid {
    static constexpr std::string_view record_name = "GetWorkspaceParams";
    static constexpr auto params() { return title_and_uuid("Workspace title"); }
};

struct CreateWorkspaceParams : CreateRuntimeFields {
    // Appended after the eight shared fields by tuple_cat, so it comes last in the schema's field
    // order.
    std::optional<std::uint32_t> auto_snooze_timeout_minutes;

    static constexpr std::string_view record_name = "CreateWorkspaceParams";
    static constexpr auto params() {
        return std::tuple_cat(create_params("Workspace title"),
                              std::make_tuple(param("auto_snooze_timeout_minutes",
                                                    &CreateWorkspaceParams::auto_snooze_timeout_minutes,
                                                    "Minutes of inactivity before auto-snooze")));
    }
};

struct UpdateWorkspaceParams : UpdateRuntimeFields {
    std::optional<std::uint32_t> auto_snooze_timeout_minutes;

    static constexpr std::string_view record_name = "UpdateWorkspaceParams";
    static constexpr auto params() {
        return std::tuple_cat(update_params("Workspace title (for lookup)"),
                              std::make_tuple(param("auto_snooze_timeout_minutes",
                                                    &UpdateWorkspaceParams::auto_snooze_timeout_minutes,
                                                    "New auto-snooze timeout in minutes")));
    }
};

// Pause, resume and delete share one shape and one tuple; only record_name differs, which gives
// each schema its own title.
struct PauseWorkspaceParams : TitleWithUuid {
    static constexpr std::string_view record_name = "PauseWorkspaceParams";
    static constexpr auto params() { return title_and_uuid("Workspace title"); }
};

struct ResumeWorkspaceParams : TitleWithUuid {
    static constexpr std::string_view record_name = "ResumeWorkspaceParams";
    static constexpr auto params() { return title_and_uuid("Workspace title"); }
};

struct DeleteWorkspaceParams : TitleWithUuid {
    static constexpr std::string_view record_name = "DeleteWorkspaceParams";
    static constexpr auto params() { return title_and_uuid("Workspace title"); }
};

// Deployments.

struct ListDeploymentsParams : RuntimeFilterParams {
    static constexpr std::string_view record_name = "ListDeploymentsParams";
    static constexpr auto params() { return filter_params("Filter by deployment title"); }
};

struct GetDeploymentParams : TitleWithUuid {
    static constexpr std::string_view record_name = "GetDeploymentParams";
    static constexpr auto params() { return title_and_uuid("Deployment title"); }
};

struct CreateDeploymentParams : CreateRuntimeFields {
    // Left empty when absent or null; this record applies no default of its own.
    std::optional<bool> enable_automations;

    static constexpr std::string_view record_name = "CreateDeploymentParams";
    static constexpr auto params() {
        return std::tuple_cat(create_params("Deployment title"),
                              std::make_tuple(param("enable_automations", &CreateDeploymentParams::enable_automations,
                                                    "Enable automations (default: true for deployments)")));
    }
};

struct UpdateDeploymentParams : UpdateRuntimeFields {
    std::optional<bool> enable_automations;

    static constexpr std::string_view record_name = "UpdateDeploymentParams";
    static constexpr auto params() {
        return std::tuple_cat(update_params("Deployment title (for lookup)"),
                              std::make_tuple(param("enable_automations", &UpdateDeploymentParams::enable_automations,
                                                    "Enable or disable automations")));
    }
};

struct PauseDeploymentAutomationsParams : TitleWithUuid {
    static constexpr std::string_view record_name = "PauseDeploymentAutomationsParams";
    static constexpr auto params() { return title_and_uuid("Deployment title"); }
};

struct ResumeDeploymentAutomationsParams : TitleWithUuid {
    static constexpr std::string_view record_name = "ResumeDeploymentAutomationsParams";
    static constexpr auto params() { return title_and_uuid("Deployment title"); }
};

struct DeleteDeploymentParams : TitleWithUuid {
    static constexpr std::string_view record_name = "DeleteDeploymentParams";
    static constexpr auto params() { return title_and_uuid("Deployment title"); }
};

// Environments, projects and profiles.

struct ListEnvironmentsParams {
    static constexpr std::string_view record_name = "ListEnvironmentsParams";
    // An empty tuple: any object decodes, every key is ignored, and the schema is just an object
    // type with a title and a dialect, without "properties" or "required".
    static constexpr auto params() { return std::tuple<>(); }
};

struct GetEnvironmentParams {
    // Required, so the call needs at least the title key.
    std::string title;

    static constexpr std::string_view record_name = "GetEnvironmentParams";
    static constexpr auto params() {
        return std::make_tuple(param("title", &GetEnvironmentParams::title, "Environment title"));
    }
};

struct ListProjectsParams {
    static constexpr std::string_view record_name = "ListProjectsParams";
    static constexpr auto params() { return std::tuple<>(); }
};

struct GetProjectParams {
    std::string title;

    static constexpr std::string_view record_name = "GetProjectParams";
    static constexpr auto params() { return std::make_tuple(param("title", &GetProjectParams::title, "Project title")); }
};

// The project and branch pairing is checked by list_profiles after decoding; here both are
// independently optional.
struct ListProfilesParams : RuntimeTargetParams {
    std::optional<std::string> project;
    std::optional<std::string> branch;

    static constexpr std::string_view record_name = "ListProfilesParams";
    static constexpr auto params() {
        return std::tuple_cat(
            target_params(),
            std::make_tuple(param("project", &ListProfilesParams::project, "Project name (or UUID) — use with branch"),
                            param("branch", &ListProfilesParams::branch, "Git branch (required with project)")));
    }
};

// Flows and flow runs.

struct ListFlowsParams : RuntimeTargetParams {
    static constexpr std::string_view record_name = "ListFlowsParams";
    static constexpr auto params() { return target_params(); }
};

// The options of one flow run. Keys it does not name are kept in `extra` and
// passed on, so options newer than this table still reach the server.
struct FlowRunSpec {
    // A non-string item fails the whole decode, and the reported error names that item.
    std::optional<std::vector<std::string>> components;
    std::optional<std::vector<std::string>> component_categories;
    std::optional<bool> full_refresh;
    std::optional<bool> run_tests;
    std::optional<bool> store_test_results;
    std::optional<bool> halt_flow_on_error;
    std::optional<bool> disable_optimizers;
    std::optional<bool> update_materialization_type;
    std::optional<bool> deep_data_pruning;
    std::optional<bool> backfill_missing_statistics;
    std::optional<bool> disable_incremental_metadata_collection;
    // Any JSON value is taken as given; null counts as absent, so an explicit null is never sent
    // for this key.
    std::optional<Json> parameters;
    std::optional<Json> runner_overrides;
    // Keeps every key the table does not name. For {"full_refresh":true,"future_opt":1},
    // full_refresh is set and extra holds {"future_opt":1}; record_to_json then yields both keys
    // again. An unnamed key whose value is null stays in extra and is written as null, while a
    // named field given as null is dropped.
    Json extra = Json::object();

    static constexpr std::string_view record_name = "FlowRunSpec";
    // Published as the description of FlowRunSpec's entry under "$defs"; top-level records carry
    // no such description.
    static constexpr std::string_view record_description = "Options for a flow run. All fields are optional.";
    static constexpr auto params() {
        using S = FlowRunSpec;
        return std::make_tuple(
            param("components", &S::components,
                  "List of component names to run. If omitted, all components in the flow are run."),
            param("component_categories", &S::component_categories, "List of component categories to run."),
            param("full_refresh", &S::full_refresh,
                  "If true, drop all internal data and metadata tables/views and recompute from scratch.\n"
                  "WARNING: This is a destructive operation."),
            param("run_tests", &S::run_tests, "Whether to run tests after processing data. Defaults to true."),
            param("store_test_results", &S::store_test_results, "Whether to store test results."),
            param("halt_flow_on_error", &S::halt_flow_on_error, "Whether to halt the flow on error."),
            param("disable_optimizers", &S::disable_optimizers, "Whether to disable optimizers."),
            param("update_materialization_type", &S::update_materialization_type,
                  "Whether to update component materialization types.\n"
                  "WARNING: If materialization type changes are detected, existing data will be dropped and "
                  "recomputed."),
            param("deep_data_pruning", &S::deep_data_pruning,
                  "Whether to use deep data pruning for Vaskel Table component data maintenance."),
            param("backfill_missing_statistics", &S::backfill_missing_statistics,
                  "Whether to backfill block statistics for existing data blocks without statistics."),
            param("disable_incremental_metadata_collection", &S::disable_incremental_metadata_collection,
                  "Whether to disable collection of incremental read/transform component metadata."),
            param("parameters", &S::parameters, "Custom parameters dictionary passed to the flow."),
            param("runner_overrides", &S::runner_overrides, "Runner configuration overrides for this flow run."));
    }
};

struct RunFlowParams : RuntimeTargetParams {
    std::string flow;
    // A nested record: the schema stores FlowRunSpec once under "$defs" and this property refers
    // to it through anyOf with null; a spec that is not an object fails as "expected struct
    // FlowRunSpec".
    std::optional<FlowRunSpec> spec;
    // Left empty when absent; RunFlowJob turns that into false.
    std::optional<bool> resume;

    static constexpr std::string_view record_name = "RunFlowParams";
    static constexpr auto params() {
        // flow is listed first, so a call missing both flow and a target reports "missing field
        // `flow`"; the target check happens later, in resolve_target.
        return std::tuple_cat(
            std::make_tuple(param("flow", &RunFlowParams::flow, "Flow name")), target_params(),
            std::make_tuple(param("spec", &RunFlowParams::spec,
                                  "Flow run options. All fields are optional — omit spec entirely to run with "
                                  "defaults."),
                            param("resume", &RunFlowParams::resume,
                                  "Resume the workspace/deployment if paused before submitting the flow run")));
    }
};

struct ListFlowRunsParams : RuntimeTargetParams {
    // These filters are strings passed on as given; since and until are not parsed as times here.
    std::optional<std::string> status;
    std::optional<std::string> flow;
    std::optional<std::string> since;
    std::optional<std::string> until;
    // Read as u64: a whole number written beyond the 64-bit range is reported as out of range, and
    // a negative one as an invalid value.
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;

    static constexpr std::string_view record_name = "ListFlowRunsParams";
    static constexpr auto params() {
        using L = ListFlowRunsParams;
        return std::tuple_cat(
            target_params(),
            std::make_tuple(param("status", &L::status, "Filter by status (e.g. \"running\", \"succeeded\", \"failed\")"),
                            param("flow", &L::flow, "Filter by flow name"),
                            param("since", &L::since, "Filter by start time (ISO 8601)"),
                            param("until", &L::until, "Filter by end time (ISO 8601)"),
                            param("offset", &L::offset, "Pagination offset"),
                            param("limit", &L::limit, "Pagination limit")));
    }
};

struct GetFlowRunParams : RuntimeTargetParams {
    // Required and listed before the target fields, so a missing name is reported first.
    std::string name;

    static constexpr std::string_view record_name = "GetFlowRunParams";
    static constexpr auto params() {
        return std::tuple_cat(std::make_tuple(param("name", &GetFlowRunParams::name, "Flow run name")),
                              target_params());
    }
};

// The assistant.

struct ListConversationsParams {
    std::optional<std::uint64_t> offset;
    // The default of 40 in the description is not applied here; an absent limit stays empty.
    std::optional<std::uint64_t> limit;

    static constexpr std::string_view record_name = "ListConversationsParams";
    static constexpr auto params() {
        return std::make_tuple(param("offset", &ListConversationsParams::offset, "Pagination offset"),
                               param("limit", &ListConversationsParams::limit,
                                     "Maximum number of conversations to return (default 40)"));
    }
};

struct GetConversationParams {
    std::string title_or_id;
    // Optional; absent or null leaves it empty rather than false.
    std::optional<bool> use_id;

    static constexpr std::string_view record_name = "GetConversationParams";
    static constexpr auto params() {
        return std::make_tuple(
            param("title_or_id", &GetConversationParams::title_or_id, "Conversation title or ID"),
            param("use_id", &GetConversationParams::use_id,
                  "Optimization hint: if true, treat title_or_id as an ID directly (skip auto-detection). Not "
                  "required — IDs are auto-detected when false."));
    }
};

// The target fields are listed by hand instead of through target_params(), so their descriptions
// can state precedence; the keys and members stay those of RuntimeTargetParams.
struct IvraParams : RuntimeTargetParams {
    std::string prompt;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> thread_id;
    std::optional<std::string> conversation;

    static constexpr std::string_view record_name = "IvraParams";
    static constexpr auto params() {
        using I = IvraParams;
        using T = RuntimeTargetParams;
        // prompt comes first, so it is reported missing before any other field; &T:: pointers name
        // base members, which read_record applies to the IvraParams object.
        return std::make_tuple(
            param("prompt", &I::prompt, "Message to send to Ivra"),
            param("workspace", &T::workspace, "Workspace title for context (precedence: uuid > workspace > deployment)"),
            param("deployment", &T::deployment,
                  "Deployment title for context (precedence: uuid > workspace > deployment)"),
            param("uuid", &T::uuid, "UUID (direct override, bypasses title lookup)"),
            param("provider", &I::provider, "LLM provider name (e.g. \"OpenAI\")"),
            param("model", &I::model, "LLM model (e.g. \"gpt-4o\")"),
            param("thread_id", &I::thread_id,
                  "Thread ID to continue a conversation (use conversation instead for title lookup)"),
            param("conversation", &I::conversation,
                  "Continue an existing conversation (by title or ID). Resolves title to ID automatically."));
    }
};

}  // namespace elvora::mcp
