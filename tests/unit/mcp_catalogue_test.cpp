// The MCP tool catalogue without any server: names, descriptions, input
// schemas, the per-thread schema cache and argument decoding.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_instance.hpp"
#include "mcp/tool.hpp"

namespace elvora::testing {
namespace {

using mcp::BlockingJob;
using mcp::Tool;
using mcp::ToolError;

// This is a linear search by name. An unknown name throws instead of returning, and gtest reports
// the throw as a failure of the running test.
const Tool& find_tool(const std::vector<Tool>& tools, const std::string& name) {
    for (const auto& t : tools)
        if (t.name == name) return t;
    throw std::runtime_error("no tool " + name);
}

const std::vector<Tool>& catalogue() {
    // This local static is built once, on the first call, and kept for the rest of the process, so
    // every test that only reads shares one catalogue. SchemasAreSharedPerThread builds its own
    // catalogues instead.
    static const std::vector<Tool> tools = mcp::tool_catalogue();
    return tools;
}

TEST(McpCatalogue, ToolsInRegistrationOrderWithTheirDescriptions) {
    // The pairs are in registration order and are compared by index, so adding, dropping or moving
    // a tool breaks this list.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"list_workspaces", "List workspaces, optionally filtered by title, project, or environment"},
        {"get_workspace", "Get a workspace by title (or UUID)"},
        {"create_workspace", "Create a workspace"},
        {"update_workspace", "Update a workspace (only provided fields are changed)"},
        {"pause_workspace", "Pause a workspace"},
        {"resume_workspace", "Resume a paused workspace"},
        {"delete_workspace", "Delete a workspace"},
        {"list_deployments", "List deployments, optionally filtered by title, project, or environment"},
        {"get_deployment", "Get a deployment by title (or UUID)"},
        {"create_deployment", "Create a deployment"},
        {"update_deployment", "Update a deployment (only provided fields are changed)"},
        {"pause_deployment_automations", "Pause automations on a deployment"},
        {"resume_deployment_automations", "Resume automations on a deployment"},
        {"delete_deployment", "Delete a deployment"},
        {"list_environments", "List environments"},
        {"get_environment", "Get an environment by title"},
        {"list_projects", "List projects"},
        {"get_project", "Get a project by title"},
        {"list_profiles", "List available profiles for a workspace, deployment, or project+branch"},
        {"list_flows", "List flows in a workspace or deployment"},
        {"run_flow",
         "Trigger a flow run (checks health first; use resume=true to resume a paused workspace/deployment)"},
        {"list_flow_runs", "List flow runs in a workspace or deployment, optionally filtered by status or flow name"},
        {"get_flow_run", "Get details of a specific flow run by name"},
        {"list_conversations", "List recent Ivra conversations, ordered by most recent first"},
        {"get_conversation",
         "Get an Ivra conversation by title or ID, including full message history. Auto-detects whether the input "
         "is a conversation ID or title (tries ID lookup first, then title search). Set use_id=true only as an "
         "optimization hint when you know the input is an ID."},
        {"list_ivra_providers", "List Ivra providers and their enabled models"},
        {"ivra", "Chat with Ivra, the Elvora AI assistant"},
    };
    const auto& tools = catalogue();
    // The sizes must match before the loop indexes expected with the catalogue's indices.
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].name, expected[i].first) << i;
        EXPECT_EQ(tools[i].description, expected[i].second) << i;
        ASSERT_NE(tools[i].input_schema, nullptr) << expected[i].first;
        // prepare must be a callable that is set, because ArgumentDecoding calls it for every tool
        // named in its cases.
        EXPECT_TRUE(tools[i].prepare) << expected[i].first;
    }
    // The get_conversation text is written as three adjacent literals that the compiler joins.
    // This checks the joined length exactly.
    EXPECT_EQ(find_tool(tools, "get_conversation").description.size(), 256u);
}

// Every schema is a 2020-12 schema titled with its record, except the fixed one
// of the tool without a record.
TEST(McpCatalogue, SchemaTitlesAndDialect) {
    // The empty entry lines up with list_ivra_providers, the one tool whose schema is fixed text
    // with no title or dialect.
    const std::vector<std::string> titles = {
        "ListWorkspacesParams", "GetWorkspaceParams", "CreateWorkspaceParams", "UpdateWorkspaceParams",
        "PauseWorkspaceParams", "ResumeWorkspaceParams", "DeleteWorkspaceParams", "ListDeploymentsParams",
        "GetDeploymentParams", "CreateDeploymentParams", "UpdateDeploymentParams", "PauseDeploymentAutomationsParams",
        "ResumeDeploymentAutomationsParams", "DeleteDeploymentParams", "ListEnvironmentsParams",
        "GetEnvironmentParams", "ListProjectsParams", "GetProjectParams", "ListProfilesParams", "ListFlowsParams",
        "RunFlowParams", "ListFlowRunsParams", "GetFlowRunParams", "ListConversationsParams",
        "GetConversationParams", "", "IvraParams"};
    const auto& tools = catalogue();
    ASSERT_EQ(tools.size(), titles.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const json& schema = *tools[i].input_schema;
        EXPECT_EQ(schema.at("type"), "object") << tools[i].name;
        // Only run_flow carries $defs, which holds its nested FlowRunSpec record.
        EXPECT_EQ(schema.contains("$defs"), tools[i].name == "run_flow") << tools[i].name;
        if (titles[i].empty()) {
            // The fixed schema has an empty properties object and nothing else besides its type.
            EXPECT_EQ(schema.dump(), R"({"properties":{},"type":"object"})");
            continue;
        }
        EXPECT_EQ(schema.value("title", ""), titles[i]);
        EXPECT_EQ(schema.value("$schema", ""), "https://json-schema.org/draft/2020-12/schema") << titles[i];
        // Never published: callers may send more keys, and defaults live in descriptions.
        for (const char* absent : {"additionalProperties", "default", "$id", "description"})
            EXPECT_FALSE(schema.contains(absent)) << titles[i] << " " << absent;
    }
}

TEST(McpCatalogue, SchemaTexts) {
    // The dialect text ends with ", " so that each case can splice it straight after its opening
    // brace.
    const std::string dialect = R"("$schema": "https://json-schema.org/draft/2020-12/schema", )";
    struct Case {
        std::string tool;
        std::string schema;
    };
    // Each expected schema is written as loose JSON text and parsed below, so spacing and line
    // breaks in these literals do not matter.
    const std::vector<Case> cases = {
        {"get_workspace", "{" + dialect + R"js(
          "properties": {
            "title": {"description": "Workspace title", "type": "string"},
            "uuid": {"description": "Use UUID instead of title (optional override)", "type": ["string", "null"]}
          },
          "required": ["title"], "title": "GetWorkspaceParams", "type": "object"})js"},
        {"list_environments", "{" + dialect + R"js("title": "ListEnvironmentsParams", "type": "object"})js"},
        {"list_projects", "{" + dialect + R"js("title": "ListProjectsParams", "type": "object"})js"},
        {"list_conversations", "{" + dialect + R"js(
          "properties": {
            "limit": {"description": "Maximum number of conversations to return (default 40)", "format": "uint64",
                      "minimum": 0, "type": ["integer", "null"]},
            "offset": {"description": "Pagination offset", "format": "uint64", "minimum": 0,
                       "type": ["integer", "null"]}
          },
          "title": "ListConversationsParams", "type": "object"})js"},
        {"list_workspaces", "{" + dialect + R"js(
          "properties": {
            "environment": {"description": "Filter by environment name (or UUID)", "type": ["string", "null"]},
            "project": {"description": "Filter by project name (or UUID)", "type": ["string", "null"]},
            "title": {"description": "Filter by workspace title", "type": ["string", "null"]}
          },
          "title": "ListWorkspacesParams", "type": "object"})js"},
        {"create_deployment", "{" + dialect + R"js(
          "properties": {
            "enable_automations": {"description": "Enable automations (default: true for deployments)",
                                   "type": ["boolean", "null"]},
            "environment": {"description": "Environment name (or UUID)", "type": "string"},
            "git_branch": {"description": "Git branch to use", "type": "string"},
            "git_branch_base": {"description": "Base git branch (optional)", "type": ["string", "null"]},
            "profile": {"description": "Configuration profile", "type": "string"},
            "project": {"description": "Project name (or UUID)", "type": "string"},
            "size": {"description": "Size (e.g. \"Small\", \"Medium\", \"Large\")", "type": ["string", "null"]},
            "storage_size": {"description": "Storage size in GB", "format": "uint32", "minimum": 0,
                             "type": ["integer", "null"]},
            "title": {"description": "Deployment title", "type": "string"}
          },
          "required": ["title", "environment", "project", "profile", "git_branch"],
          "title": "CreateDeploymentParams", "type": "object"})js"},
        {"run_flow", "{" + dialect + R"js(
          "$defs": {
            "FlowRunSpec": {
              "description": "Options for a flow run. All fields are optional.",
              "properties": {
                "backfill_missing_statistics": {"description": "Whether to backfill block statistics for existing data blocks without statistics.", "type": ["boolean", "null"]},
                "component_categories": {"description": "List of component categories to run.", "items": {"type": "string"}, "type": ["array", "null"]},
                "components": {"description": "List of component names to run. If omitted, all components in the flow are run.", "items": {"type": "string"}, "type": ["array", "null"]},
                "deep_data_pruning": {"description": "Whether to use deep data pruning for Vaskel Table component data maintenance.", "type": ["boolean", "null"]},
                "disable_incremental_metadata_collection": {"description": "Whether to disable collection of incremental read/transform component metadata.", "type": ["boolean", "null"]},
                "disable_optimizers": {"description": "Whether to disable optimizers.", "type": ["boolean", "null"]},
                "full_refresh": {"description": "If true, drop all internal data and metadata tables/views and recompute from scratch.\nWARNING: This is a destructive operation.", "type": ["boolean", "null"]},
                "halt_flow_on_error": {"description": "Whether to halt the flow on error.", "type": ["boolean", "null"]},
                "parameters": {"description": "Custom parameters dictionary passed to the flow."},
                "run_tests": {"description": "Whether to run tests after processing data. Defaults to true.", "type": ["boolean", "null"]},
                "runner_overrides": {"description": "Runner configuration overrides for this flow run."},
                "store_test_results": {"description": "Whether to store test results.", "type": ["boolean", "null"]},
                "update_materialization_type": {"description": "Whether to update component materialization types.\nWARNING: If materialization type changes are detected, existing data will be dropped and recomputed.", "type": ["boolean", "null"]}
              },
              "type": "object"
            }
          },
          "properties": {
            "deployment": {"description": "Deployment title (mutually exclusive with workspace/uuid)", "type": ["string", "null"]},
            "flow": {"description": "Flow name", "type": "string"},
            "resume": {"description": "Resume the workspace/deployment if paused before submitting the flow run", "type": ["boolean", "null"]},
            "spec": {"anyOf": [{"$ref": "#/$defs/FlowRunSpec"}, {"type": "null"}], "description": "Flow run options. All fields are optional — omit spec entirely to run with defaults."},
            "uuid": {"description": "UUID (direct override, bypasses title lookup)", "type": ["string", "null"]},
            "workspace": {"description": "Workspace title (mutually exclusive with deployment/uuid)", "type": ["string", "null"]}
          },
          "required": ["flow"],
          "title": "RunFlowParams",
          "type": "object"
        })js"},
    };
    for (const auto& c : cases) {
        const json& schema = *find_tool(catalogue(), c.tool).input_schema;
        // Both sides are dumped the same way, so any extra member, missing member or different
        // order inside a type list makes them differ.
        EXPECT_EQ(schema.dump(), json::parse(c.schema).dump()) << c.tool;
    }
    // Written with its members sorted by key at every depth.
    EXPECT_EQ(find_tool(catalogue(), "run_flow").input_schema->dump().substr(0, 40),
              R"({"$defs":{"FlowRunSpec":{"description":")");
}

TEST(McpCatalogue, RequiredFieldsFollowFieldOrder) {
    struct Case {
        std::string tool;
        // The empty `json` below stands for null, so a schema with no required member compares
        // equal to null.
        json required;  // null: no "required" member at all
    };
    // Each required list follows the order the record declares its fields in, not key order. For
    // create_workspace, title comes before environment.
    const std::vector<Case> cases = {
        {"list_workspaces", nullptr},
        {"list_profiles", nullptr},
        {"list_flow_runs", nullptr},
        {"create_workspace", {"title", "environment", "project", "profile", "git_branch"}},
        {"update_workspace", {"current_title"}},
        {"update_deployment", {"current_title"}},
        {"get_flow_run", {"name"}},
        {"get_conversation", {"title_or_id"}},
        {"ivra", {"prompt"}},
    };
    for (const auto& c : cases) {
        const json& schema = *find_tool(catalogue(), c.tool).input_schema;
        // When a schema has no "required" member, the test compares an empty json against the
        // case's null.
        EXPECT_EQ(schema.contains("required") ? schema["required"] : json(), c.required) << c.tool;
    }
    const json& create = *find_tool(catalogue(), "create_workspace").input_schema;
    EXPECT_EQ(create["properties"].begin().key(), "auto_snooze_timeout_minutes");
    // Both the workspace size fields are nullable unsigned 32-bit integers whose only bound is a
    // minimum of 0.
    EXPECT_EQ(create["properties"]["auto_snooze_timeout_minutes"],
              json::parse(R"({"description": "Minutes of inactivity before auto-snooze", "format": "uint32",
                              "minimum": 0, "type": ["integer", "null"]})"));
    const json& update = *find_tool(catalogue(), "update_workspace").input_schema;
    EXPECT_EQ(update["properties"]["auto_snooze_timeout_minutes"]["format"], "uint32");
    // enable_automations belongs to the deployment records. Neither workspace schema offers it.
    EXPECT_FALSE(update["properties"].contains("enable_automations"));
    EXPECT_FALSE(create["properties"].contains("enable_automations"));
}

// Schemas are made once per thread and shared by every catalogue built there.
TEST(McpCatalogue, SchemasAreSharedPerThread) {
    // Two catalogues built on this thread should share schema objects. One built on another thread
    // should hold its own copies.
    auto first = mcp::tool_catalogue();
    auto second = mcp::tool_catalogue();
    std::vector<Tool> elsewhere;
    // The thread is joined before `elsewhere` is read, so its assignment has finished.
    std::thread([&] { elsewhere = mcp::tool_catalogue(); }).join();
    ASSERT_EQ(elsewhere.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The fixed schema of list_ivra_providers is made anew on each build, so even on one
        // thread its two pointers differ.
        const bool fixed = first[i].name == "list_ivra_providers";
        EXPECT_EQ(first[i].input_schema == second[i].input_schema, !fixed) << first[i].name;
        EXPECT_NE(first[i].input_schema, elsewhere[i].input_schema) << first[i].name;
        // Schemas from different threads are distinct objects but have equal contents.
        EXPECT_EQ(*first[i].input_schema, *elsewhere[i].input_schema) << first[i].name;
    }
}

// The same table drives both ArgumentDecoding and the validator test.
struct DecodeCase {
    std::string tool;
    std::string args;   // JSON text; empty: no arguments
    // -32602 is the JSON-RPC code for invalid params. The message below is the part that follows
    // the "failed to deserialize parameters: " prefix.
    std::string error;  // the -32602 decoder message; empty: decodes
    // False where the schema cannot say it: no "maximum" is published, and a
    // JSON Schema integer includes numbers like 5.0.
    bool schema_agrees = true;
};

const std::vector<DecodeCase>& decode_cases() {
    // Unknown keys such as "Title" and "kind" are ignored, and so is a null for any optional
    // field. list_ivra_providers accepts any arguments, even an array. storage_size accepts
    // 4294967295 and refuses 4294967296 as beyond u32. offset takes the full u64 range.
    static const std::vector<DecodeCase> cases = {
        {"list_workspaces", "", ""},
        {"list_workspaces", "{}", ""},
        {"list_workspaces", R"({"title": "", "Title": 5, "kind": ["x"]})", ""},
        {"list_workspaces", R"({"title": 5})", "invalid type: integer `5`, expected a string"},
        {"list_workspaces", "[]", "invalid type: sequence, expected struct ListWorkspacesParams"},
        {"list_workspaces", R"("title")", "invalid type: string \"title\", expected struct ListWorkspacesParams"},
        {"get_workspace", R"({"title": "x", "uuid": null})", ""},
        {"get_workspace", R"({"uuid": "x"})", "missing field `title`"},
        {"get_workspace", R"({"title": null})", "invalid type: null, expected a string"},
        // A member of the wrong kind is met before a required field is missed.
        {"get_workspace", R"({"uuid": 1})", "invalid type: integer `1`, expected a string"},
        {"create_workspace", R"({"title": "t", "profile": "p", "project": "p"})", "missing field `environment`"},
        {"create_workspace",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "storage_size": 4294967295, "auto_snooze_timeout_minutes": 0})",
         ""},
        {"create_workspace",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "storage_size": 4294967296})",
         "invalid value: integer `4294967296`, expected u32", false},
        {"create_workspace",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "auto_snooze_timeout_minutes": -5})",
         "invalid value: integer `-5`, expected u32"},
        {"create_workspace",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "storage_size": 5.0})",
         "invalid type: floating point `5.0`, expected u32", false},
        {"create_workspace",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "storage_size": "10"})",
         "invalid type: string \"10\", expected u32"},
        {"create_deployment",
         R"({"title": "t", "environment": "e", "project": "p", "profile": "p", "git_branch": "b",
             "enable_automations": 1})",
         "invalid type: integer `1`, expected a boolean"},
        {"update_deployment", R"({"current_title": "t", "enable_automations": null, "storage_size": null})", ""},
        {"list_environments", R"({"title": 5, "x": [null]})", ""},
        {"list_projects", "", ""},
        {"list_ivra_providers", R"({"x": 1})", ""},
        {"list_ivra_providers", "[1]", ""},
        {"list_flow_runs", R"({"offset": 18446744073709551615, "limit": 0})", ""},
        {"list_flow_runs", R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"list_flow_runs", R"({"limit": true})", "invalid type: boolean `true`, expected u64"},
        // Members are read in key order; the first failure ends the reading.
        {"list_conversations", R"({"offset": -1, "limit": "x"})", "invalid type: string \"x\", expected u64"},
        {"list_conversations", R"({"offset": -1})", "invalid value: integer `-1`, expected u64"},
        {"get_conversation", "", "missing field `title_or_id`"},
        {"get_conversation", R"({"title_or_id": "x", "use_id": "true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"run_flow",
         R"({"flow": "f", "spec": {"parameters": null, "runner_overrides": [1], "new_option": {"a": null},
             "components": ["a"], "full_refresh": null}})",
         ""},
        {"run_flow", R"({"flow": "f", "spec": null, "resume": null})", ""},
        {"run_flow", R"({"flow": "f", "spec": 3})", "invalid type: integer `3`, expected struct FlowRunSpec"},
        {"run_flow", R"({"flow": "f", "spec": []})", "invalid type: sequence, expected struct FlowRunSpec"},
        {"run_flow", R"({"flow": "f", "spec": {"components": "a"}})", "invalid type: string \"a\", expected a sequence"},
        {"run_flow", R"({"flow": "f", "spec": {"component_categories": [null]}})",
         "invalid type: null, expected a string"},
        {"run_flow", R"({"flow": "f", "resume": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"run_flow", R"({"spec": {}})", "missing field `flow`"},
        {"ivra", R"({"prompt": "", "model": null, "conversation": null})", ""},
        {"ivra", R"({"prompt": {"text": "hi"}})", "invalid type: map, expected a string"},
    };
    return cases;
}

TEST(McpCatalogue, ArgumentDecoding) {
    for (const auto& c : decode_cases()) {
        // An empty args string means a null pointer, which stands for no arguments member at all.
        // It differs from "{}", and for get_conversation it still fails with a missing field.
        json args;
        const json* arguments = nullptr;
        if (!c.args.empty()) {
            args = json::parse(c.args);
            arguments = &args;
        }
        // prepare only decodes the arguments. It returns either a BlockingJob that is ready to run
        // or a ToolError, and no job is started here.
        auto prepared = find_tool(catalogue(), c.tool).prepare(arguments);
        const std::string label = c.tool + " " + c.args;
        if (c.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<BlockingJob>(prepared)) << label;
        } else {
            // The check is an ASSERT because std::get below would throw if the variant held the
            // job instead.
            ASSERT_TRUE(std::holds_alternative<ToolError>(prepared)) << label;
            const auto& error = std::get<ToolError>(prepared);
            EXPECT_EQ(error.code, -32602) << label;
            EXPECT_EQ(error.message, "failed to deserialize parameters: " + c.error) << label;
        }
    }
}

// A standard validator takes every schema, and accepts exactly the arguments
// that the decoder accepts, as far as a schema can say.
TEST(McpCatalogue, SchemasPassADraft202012Validator) {
    // The script's input holds every schema keyed by tool name, plus a list of [tool, arguments,
    // should-be-valid] triples.
    json input = {{"schemas", json::object()}, {"instances", json::array()}};
    for (const auto& t : catalogue()) input["schemas"][std::string(t.name)] = *t.input_schema;
    for (const auto& c : decode_cases()) {
        // Three kinds of case are skipped. Cases the schema cannot express are skipped. Cases with
        // no arguments are skipped, because there is nothing to validate. list_ivra_providers is
        // skipped because its fixed schema says "object" and would reject the "[1]" that the
        // decoder accepts.
        if (!c.schema_agrees || c.args.empty() || c.tool == "list_ivra_providers") continue;
        input["instances"].push_back({c.tool, json::parse(c.args), c.error.empty()});
    }
    const auto dir = std::filesystem::temp_directory_path();
    // The process id goes into the file name so that runs side by side do not overwrite each
    // other's input.
    const std::string path = (dir / ("elvora-tool-schemas-" + std::to_string(getpid()) + ".json")).string();
    {
        // The stream closes at the end of this block, which writes the file in full before the
        // script opens it.
        std::ofstream out(path);
        out << input.dump();
    }
    // Every path is wrapped in single quotes for the shell. 2>&1 folds the script's error output
    // into what is read back, so a failure shows it.
    const std::string command =
        std::string("'") + ELVORA_PYTHON + "' '" + source_path("tests/unit/check_tool_schemas.py") + "' '" + path +
        "' 2>&1";
    std::string output;
    int status = -1;
    // If popen fails, status stays at -1 and output stays empty, so the test fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        // pclose gives the shell's wait status, which is 0 only when the script exits with 0.
        status = pclose(pipe);
    }
    // The file is removed before the checks, whatever the script's result was.
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    // On success the script must print nothing. Any output fails the test, even with status 0.
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace elvora::testing
