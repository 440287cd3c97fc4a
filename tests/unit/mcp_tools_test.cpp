// The MCP tools against the fake instance: one table row per call, checking
// the requests sent (method, raw path and query, body as sent) and the result
// text or the error.

#include <functional>
#include <variant>

#include "ivra_test_support.hpp"
#include "mcp/tool.hpp"

namespace elvora::testing {
namespace {

using mcp::BlockingJob;
using mcp::Tool;
using mcp::ToolError;

// The workspace, deployment and thread identifiers that the fake instance answers for the titles
// used below. Rows compare them verbatim in paths and results, and through q() in query values.
const std::string ALICE = "7967b039-7108-40bb-b3f9-96679e4baafa";          // workspace alice-dev
const std::string BOB = "f030afd6-5388-48bc-9f5e-e9e5f0a57daa";            // workspace bob-sandbox, paused
const std::string BILLING_DEV = "4ca405be-874a-4323-a533-27183dff229e";    // workspace, health "failed"
const std::string ANALYTICS_PROD = "8b330c4b-7627-4d08-9d80-c36a5c2f7593"; // deployment
const std::string BILLING_PROD = "f25c8e56-b7ae-454c-8bdd-345f8d13b155";   // deployment
// The three thread ids that the assistant listing answers. UNTITLED_THREAD is the one whose title
// is null, so a title search can never find it.
const std::string CHURN_THREAD = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";
const std::string INVOICE_THREAD = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f";
const std::string UNTITLED_THREAD = "d1e2f3a4-b5c6-4789-8abc-def012345678";

// An identifier as the client writes it into a query value.
std::string q(std::string text) {
    // q() only escapes '-' to "%2D", for example "ab-1" becomes "ab%2D1". That is enough for the
    // UUID constants, which hold only hex digits and dashes. Rows with other escaped characters,
    // such as '_' as "%5F" or ':' as "%3A", spell the escaped value out by hand.
    std::string out;
    // Each character is copied unchanged unless it is '-'. An empty input gives an empty output.
    for (char c : text) out += c == '-' ? std::string("%2D") : std::string(1, c);
    return out;
}

// Builds a runtime record carrying every field the listing decoder is given here, with id derived
// as "id-" + uuid (for example "id-t1"). Health is "running" and paused is false, so nothing in
// these records can trip a paused or health check.
json runtime_record(const std::string& uuid, const std::string& title, const std::string& kind) {
    // uuid, title and kind come from the caller. Everything else is fixed, so two records differ
    // only by uuid.
    return {{"uuid", uuid}, {"id", "id-" + uuid}, {"title", title}, {"kind", kind}, {"project_uuid", "p"},
            {"environment_uuid", "e"}, {"created_at", "c"}, {"updated_at", "u"}, {"health", "running"},
            {"paused", false}};
}

// The next runtime listing answers two records with the same title.
void twin_runtimes(const std::string& kind) {
    // With t1 and t2 both titled "twin", a title lookup matches twice. The tools then report the
    // clash as "t1 (twin), t2 (twin)", listing uuid then title in listing order.
    FakeInstance::shared().script({{"method", "GET"},
                                   {"path", "/api/v1/runtimes"},
                                   {"json", json::array({runtime_record("t1", "twin", kind),
                                                         runtime_record("t2", "twin", kind)})}});
}

// Exact compares the whole result or error text. Contains only needs the expected text to occur
// somewhere in it, which suits long pretty-printed results.
enum class Match { Exact, Contains };

// One table row. Rows are brace-initialised in field order: tool, args, requests, code, text, then
// the optional match and setup. A row that needs setup must therefore also spell out Match::Exact.
struct ToolCase {
    std::string tool;
    std::string args;  // JSON text; empty: the call carries no arguments
    std::vector<std::string> requests;  // "METHOD path[ body]"; a trailing '*' matches any rest
    // A nonzero code is compared against the ToolError code, whether that error came from decoding
    // or from the job.
    int code;                           // 0 for a result
    std::string text;                   // the result text or the error message
    Match match = Match::Exact;
    // Runs after the per-row reset and before the call. This is where a row scripts a one-off
    // answer or replaces fake data; doing it before the reset would lose it.
    std::function<void()> setup = {};
};

// Short aliases keep the rows on one line. The values are the protocol error codes from the mcp
// layer.
const int INVALID = mcp::INVALID_PARAMS;
const int INTERNAL = mcp::INTERNAL_ERROR;

// Each test builds a table of ToolCase rows and hands it to run_cases. Every row runs against a
// freshly reset fake instance, through the real tool catalogue.
class McpToolsTest : public FakeInstanceTest {
protected:
    // The base SetUp must run first, because the client is taken from the fake it prepares.
    void SetUp() override {
        FakeInstanceTest::SetUp();
        // This client is replaced for every row in run_cases. Here it only keeps client_ non-null
        // for direct calls to call().
        client_ = fake().client();
    }

    // The catalogue is built once, on first use, and shared by every test in the binary. Lookup is
    // a linear scan by exact name.
    static const Tool& tool(const std::string& name) {
        static const std::vector<Tool> tools = mcp::tool_catalogue();
        for (const auto& t : tools)
            if (t.name == name) return t;
        // An unknown name in a row throws, so a mistyped tool name fails the test instead of
        // passing quietly.
        throw std::runtime_error("no tool " + name);
    }

    // What one call produced: code 0 with the result text, or an error code with its message.
    struct Called {
        int code = 0;
        std::string text;
    };

    // Runs one tool the way the protocol layer would, but synchronously on the test thread.
    // Decoding (prepare) comes first and may fail without sending anything. The returned
    // BlockingJob then runs against client_ and may send requests.
    Called call(const std::string& name, const std::string& args_text) {
        // args lives in this frame because prepare only receives a pointer to it. The JSON must
        // outlive the prepare call.
        json args;
        // An empty args_text leaves this null, which is the "no arguments" case. It is distinct
        // from "{}", which decodes as an empty object.
        const json* arguments = nullptr;
        if (!args_text.empty()) {
            // json::parse throws on malformed row text, so a table typo surfaces as an exception
            // rather than a decoding error.
            args = json::parse(args_text);
            arguments = &args;
        }
        auto prepared = tool(name).prepare(arguments);
        // A decoding error ends the call here, which is why such rows expect an empty request
        // list.
        if (auto* error = std::get_if<ToolError>(&prepared)) return {error->code, error->message};
        // prepared now holds a BlockingJob. Calling it performs the HTTP work and yields either a
        // ToolError or the result string.
        auto outcome = std::get<BlockingJob>(prepared)(*client_);
        if (auto* error = std::get_if<ToolError>(&outcome)) return {error->code, error->message};
        // A successful outcome holds the result string, reported with code 0 so it lines up with
        // ToolCase::code.
        return {0, std::get<std::string>(outcome)};
    }

    // Formats each recorded resource request as "METHOD path", plus " body" when a body was sent.
    // This is the same shape the rows write, so the two lists compare as plain strings in order.
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& r : resource_requests()) {
            std::string line = r.at("method").get<std::string>() + " " + r.at("path").get<std::string>();
            // A null body means nothing was sent, and then no trailing space is added. A request
            // with an empty body string would still get the space.
            if (!r.at("body").is_null()) line += " " + r.at("body").get<std::string>();
            out.push_back(line);
        }
        return out;
    }

    // For each row: reset the fake, take a new client, run setup, call the tool, then check the
    // code, the text, and the ordered list of requests sent. EXPECT is used rather than ASSERT, so
    // a failing row does not stop later rows.
    void run_cases(const std::vector<ToolCase>& cases) {
        for (const auto& c : cases) {
            // A reset forgets issued tokens, so each row gets a fresh client too.
            fake().reset();
            // The new client is made after the reset. A client made before it would hold a token
            // the fake no longer knows.
            client_ = fake().client();
            // Setup runs after the reset so that its script or data replacement is what this row's
            // call sees.
            if (c.setup) c.setup();
            const std::string label = c.tool + " " + (c.args.empty() ? "<none>" : c.args);
            Called got = call(c.tool, c.args);
            // The actual text is printed with a code mismatch, because it usually holds the error
            // message that explains it.
            EXPECT_EQ(got.code, c.code) << label << "\n" << got.text;
            if (c.match == Match::Exact) {
                EXPECT_EQ(got.text, c.text) << label;
            } else {
                // Substring match: for example "\"paused\": true" passes if it occurs anywhere in
                // the pretty-printed record.
                EXPECT_NE(got.text.find(c.text), std::string::npos) << label << "\n" << got.text;
            }
            auto requests = sent();
            // Counts must match first, so an extra or missing request fails even when every listed
            // prefix matches.
            bool same = requests.size() == c.requests.size();
            for (std::size_t i = 0; same && i < requests.size(); ++i) {
                const std::string& want = c.requests[i];
                same = !want.empty() && want.back() == '*'
                           ? requests[i].compare(0, want.size() - 1, want, 0, want.size() - 1) == 0
                           : requests[i] == want;
            }
            // On mismatch both full lists are printed, since the order of requests is part of what
            // is checked.
            EXPECT_TRUE(same) << label << "\nsent:\n  " << ::testing::PrintToString(requests) << "\nexpected:\n  "
                              << ::testing::PrintToString(c.requests);
        }
    }

    // Owned by the fixture and replaced per row. call() dereferences it, so SetUp or run_cases
    // must have filled it.
    std::unique_ptr<ElvoraClient> client_;
};

// The full two-space-indented result for the alice-dev record, compared exactly. It shows that
// null fields such as build_uuid stay in the output and that key order follows the tool's output,
// not the request.
const std::string ALICE_TEXT = R"({
  "uuid": "7967b039-7108-40bb-b3f9-96679e4baafa",
  "id": "ws-d7d148",
  "title": "alice-dev",
  "kind": "workspace",
  "project_uuid": "1e97a3e7-afba-46d0-aa91-4780f3e48d2d",
  "environment_uuid": "5c68e4b1-d647-46d0-9e3a-c87322e95dea",
  "build_uuid": null,
  "created_at": "2025-05-12T08:30:00Z",
  "updated_at": "2025-06-03T07:58:12Z",
  "health": "running",
  "paused": false,
  "profile": "default",
  "git_branch_base": "main",
  "git_branch": "feature/churn-model",
  "enable_automations": false,
  "auto_snooze_timeout_minutes": 60
})";

// Workspace tools. The list filter always forces kind=workspace, whatever kind the arguments give,
// and drops null filters; an empty title is still sent as "title=". A given uuid skips the title
// lookup. Create and update bodies are sorted by key and rename git_branch, git_branch_base and
// profile. The workspace create and update bodies never carry enable_automations, so an update
// with only that field sends "{}". A storage_size above the u32 range, such as 4294967296, fails
// decoding.
TEST_F(McpToolsTest, WorkspaceTools) {
    // The title lookup that precedes acting on alice-dev: the title is escaped and the kind fixed
    // to workspace.
    const std::string lookup_alice = "GET /api/v1/runtimes?title=alice%2Ddev&kind=workspace";
    // The "ALICE-DEV" row still returns the alice-dev record, so a title lookup does not depend on
    // case here. The uuid row returns a deployment, because a direct read does not check the kind.
    run_cases({
        {"list_workspaces", "", {"GET /api/v1/runtimes?kind=workspace"}, 0, "\"title\": \"billing-dev\"",
         Match::Contains},
        {"list_workspaces", R"({"title": "", "project": null, "environment": "Development", "kind": "deployment"})",
         {"GET /api/v1/runtimes?title=&kind=workspace&environment=Development"}, 0, "[]"},
        {"get_workspace", R"({"title": "ALICE-DEV", "uuid": null})",
         {"GET /api/v1/runtimes?title=ALICE%2DDEV&kind=workspace"}, 0, ALICE_TEXT},
        {"get_workspace", R"({"title": "not looked at", "uuid": ")" + ANALYTICS_PROD + R"("})",
         {"GET /api/v1/runtimes/" + ANALYTICS_PROD}, 0, "\"kind\": \"deployment\"", Match::Contains},
        {"get_workspace", R"({"title": "nobody"})", {"GET /api/v1/runtimes?title=nobody&kind=workspace"}, INTERNAL,
         "no workspace found with title 'nobody'"},
        // An empty identifier is a value; the client refuses it as a path segment.
        {"get_workspace", R"({"title": "alice-dev", "uuid": ""})", {}, INTERNAL, "missing `uuid` in request path"},
        {"get_workspace", R"({"uuid": "x"})", {}, INVALID, "failed to deserialize parameters: missing field `title`"},
        {"create_workspace",
         R"({"title": "WS", "environment": "Development", "project": "Billing Pipeline", "profile": "small",
             "git_branch": "fix", "git_branch_base": "main", "size": "Small", "storage_size": 10,
             "auto_snooze_timeout_minutes": 0, "enable_automations": true})",
         {R"(POST /api/v1/workspaces {"auto_snooze_timeout_minutes":0,"base_git_branch":"main",)"
          R"("environment":"Development","profile_name":"small","project":"Billing Pipeline","size":"Small",)"
          R"("storage_size":10,"title":"WS","working_git_branch":"fix"})"},
         0, "\"title\": \"WS\"", Match::Contains},
        // An empty title is sent as given; the server's refusal comes back unchanged.
        {"create_workspace",
         R"({"title": "", "environment": "Development", "project": "Billing Pipeline", "profile": "small",
             "git_branch": "fix"})",
         {R"(POST /api/v1/workspaces {"environment":"Development","profile_name":"small",)"
          R"("project":"Billing Pipeline","title":"","working_git_branch":"fix"})"},
         INTERNAL, "API error (HTTP 422): invalid value for title"},
        {"create_workspace", R"({"title": "WS", "project": "P", "profile": "p"})", {}, INVALID,
         "failed to deserialize parameters: missing field `environment`"},
        {"create_workspace",
         R"({"title": "WS", "environment": "E", "project": "P", "profile": "p", "git_branch": "b",
             "storage_size": 4294967296})",
         {}, INVALID, "failed to deserialize parameters: invalid value: integer `4294967296`, expected u32"},
        {"update_workspace", R"({"current_title": "alice-dev", "enable_automations": true})",
         {lookup_alice, "PATCH /api/v1/runtimes/" + ALICE + " {}"}, 0, "\"title\": \"alice-dev\"", Match::Contains},
        {"update_workspace",
         R"({"current_title": "looked at by nobody", "uuid": ")" + BILLING_DEV +
             R"(", "title": "renamed", "git_branch": "g", "git_branch_base": "m", "profile": "p", "size": "L",
             "storage_size": 3, "auto_snooze_timeout_minutes": 5, "enable_automations": false})",
         {"PATCH /api/v1/runtimes/" + BILLING_DEV +
          R"( {"auto_snooze_timeout_minutes":5,"base_git_branch":"m","profile_name":"p","size":"L",)"
          R"("storage_size":3,"title":"renamed","working_git_branch":"g"})"},
         0, "\"title\": \"renamed\"", Match::Contains},
        {"update_workspace", R"({"current_title": "twin", "title": "x"})",
         {"GET /api/v1/runtimes?title=twin&kind=workspace"}, INTERNAL,
         "multiple workspaces found with title 'twin', use --uuid to specify one: t1 (twin), t2 (twin)", Match::Exact,
         [] { twin_runtimes("workspace"); }},
        {"pause_workspace", R"({"title": "bob-sandbox"})",
         {"GET /api/v1/runtimes?title=bob%2Dsandbox&kind=workspace", "POST /api/v1/runtimes/" + BOB + ":pause"}, 0,
         "\"paused\": true", Match::Contains},
        {"pause_workspace", R"({"title": "nobody"})", {"GET /api/v1/runtimes?title=nobody&kind=workspace"}, INTERNAL,
         "no workspace found with title 'nobody'"},
        {"resume_workspace", R"({"title": "x", "uuid": ")" + BOB + R"("})",
         {"POST /api/v1/runtimes/" + BOB + ":resume"}, 0, "\"paused\": false", Match::Contains},
        {"resume_workspace", R"({"title": "x", "uuid": "gone"})", {"POST /api/v1/runtimes/gone:resume"}, INTERNAL,
         "API error (HTTP 404): Runtime not found"},
        {"delete_workspace", R"({"title": "alice-dev"})", {lookup_alice, "DELETE /api/v1/runtimes/" + ALICE}, 0,
         "Workspace deleted"},
        {"delete_workspace", R"({"title": "twin"})", {"GET /api/v1/runtimes?title=twin&kind=workspace"}, INTERNAL,
         "multiple workspaces found with title 'twin', use --uuid to specify one: t1 (twin), t2 (twin)", Match::Exact,
         [] { twin_runtimes("workspace"); }},
        {"delete_workspace", R"({"title": 7})", {}, INVALID,
         "failed to deserialize parameters: invalid type: integer `7`, expected a string"},
    });
}

// Deployment tools. The list query puts kind before project and escapes a space as "%20". Unlike
// workspaces, deployment create sends enable_automations, even when false, and drops
// auto_snooze_timeout_minutes. The u32 maximum 4294967295 is accepted. Update likewise drops the
// snooze timeout. The pause and resume automation tools become a PATCH of enable_automations
// alone.
TEST_F(McpToolsTest, DeploymentTools) {
    // Every title-based deployment row starts with this lookup, then acts on ANALYTICS_PROD by
    // uuid.
    const std::string lookup_prod = "GET /api/v1/runtimes?title=analytics%2Dprod&kind=deployment";
    // The second list_deployments row empties the runtimes data, so the result is exactly "[]".
    run_cases({
        {"list_deployments", R"({"project": "Customer Analytics"})",
         {"GET /api/v1/runtimes?kind=deployment&project=Customer%20Analytics"}, 0,
         "[\n  {\n    \"uuid\": \"" + ANALYTICS_PROD + "\"", Match::Contains},
        {"list_deployments", "{}", {"GET /api/v1/runtimes?kind=deployment"}, 0, "[]", Match::Exact,
         [] { FakeInstance::shared().set_data({{"runtimes", json::array()}}); }},
        {"get_deployment", R"({"title": "billing-prod"})",
         {"GET /api/v1/runtimes?title=billing%2Dprod&kind=deployment"}, 0, "\"health\": \"degraded\"",
         Match::Contains},
        {"get_deployment", R"({"title": "billing-prod", "uuid": ")" + ALICE + R"("})",
         {"GET /api/v1/runtimes/" + ALICE}, 0, ALICE_TEXT},
        {"create_deployment",
         R"({"title": "D", "environment": "Production", "project": "Billing Pipeline", "profile": "default",
             "git_branch": "main", "enable_automations": false, "auto_snooze_timeout_minutes": 5})",
         {R"(POST /api/v1/deployments {"enable_automations":false,"environment":"Production",)"
          R"("profile_name":"default","project":"Billing Pipeline","title":"D","working_git_branch":"main"})"},
         0, "\"kind\": \"deployment\"", Match::Contains},
        {"create_deployment",
         R"({"title": "D", "environment": "Production", "project": "Billing Pipeline", "profile": "default",
             "git_branch": "main", "storage_size": 4294967295})",
         {R"(POST /api/v1/deployments {"environment":"Production","profile_name":"default",)"
          R"("project":"Billing Pipeline","storage_size":4294967295,"title":"D","working_git_branch":"main"})"},
         0, "\"enable_automations\": false", Match::Contains},
        {"create_deployment", R"({"title": "D", "project": "P", "profile": "p"})", {}, INVALID,
         "failed to deserialize parameters: missing field `environment`"},
        {"create_deployment",
         R"({"title": "D", "environment": "E", "project": "P", "profile": "p", "git_branch": "b",
             "enable_automations": "yes"})",
         {}, INVALID, "failed to deserialize parameters: invalid type: string \"yes\", expected a boolean"},
        {"update_deployment",
         R"({"current_title": "analytics-prod", "title": "analytics-prod", "auto_snooze_timeout_minutes": 3,
             "enable_automations": false})",
         {lookup_prod, "PATCH /api/v1/runtimes/" + ANALYTICS_PROD +
                           R"( {"enable_automations":false,"title":"analytics-prod"})"},
         0, "\"enable_automations\": false", Match::Contains},
        {"update_deployment", R"({"current_title": "analytics-prod"})",
         {lookup_prod, "PATCH /api/v1/runtimes/" + ANALYTICS_PROD + " {}"}, 0, "\"enable_automations\": true",
         Match::Contains},
        {"pause_deployment_automations", R"({"title": "analytics-prod"})",
         {lookup_prod, "PATCH /api/v1/runtimes/" + ANALYTICS_PROD + R"( {"enable_automations":false})"}, 0,
         "\"enable_automations\": false", Match::Contains},
        // An identifier naming a workspace is acted on like a deployment.
        {"resume_deployment_automations", R"({"title": "x", "uuid": ")" + ALICE + R"("})",
         {"PATCH /api/v1/runtimes/" + ALICE + R"( {"enable_automations":true})"}, 0, "\"enable_automations\": true",
         Match::Contains},
        {"resume_deployment_automations", R"({"title": "nobody"})",
         {"GET /api/v1/runtimes?title=nobody&kind=deployment"}, INTERNAL, "no deployment found with title 'nobody'"},
        {"delete_deployment", R"({"title": "billing-prod"})",
         {"GET /api/v1/runtimes?title=billing%2Dprod&kind=deployment", "DELETE /api/v1/runtimes/" + BILLING_PROD},
         0, "Deployment deleted"},
        {"delete_deployment", R"({"title": "twin"})", {"GET /api/v1/runtimes?title=twin&kind=deployment"}, INTERNAL,
         "multiple deployments found with title 'twin', use --uuid to specify one: t1 (twin), t2 (twin)",
         Match::Exact, [] { twin_runtimes("deployment"); }},
        {"delete_deployment", R"({"title": "x", "uuid": "gone"})", {"DELETE /api/v1/runtimes/gone"}, INTERNAL,
         "API error (HTTP 404): Runtime not found"},
    });
}

// Lookups. list_environments ignores its title argument and sends no query. get_environment and
// get_project filter by title and fail with a "no … found" error when nothing comes back.
// list_profiles picks one target in the order uuid, workspace, deployment, then project with
// branch. A workspace or deployment title is first resolved to a uuid, and profiles are always
// asked for by runtime_uuid.
TEST_F(McpToolsTest, LookupTools) {
    // The exact environments listing, in the order the fake returns it. The title filter in that
    // row has no effect on it.
    const std::string environments = R"([
  {
    "uuid": "96b82d0d-5cfb-4e87-a9c4-5646f2298d30",
    "id": "production",
    "title": "Production"
  },
  {
    "uuid": "5c68e4b1-d647-46d0-9e3a-c87322e95dea",
    "id": "development",
    "title": "Development"
  }
])";
    // The five profiles available to alice-dev. billing-prod and the project-and-branch query get
    // a shorter list of three.
    const std::string all_profiles =
        "[\n  \"default\",\n  \"small\",\n  \"large-memory\",\n  \"gpu-training\",\n  \"spark-preview\"\n]";
    // Resolving the workspace title happens before the profiles request. That is why the
    // workspace-and-deployment row sends two requests.
    const std::string lookup_alice = "GET /api/v1/runtimes?title=alice%2Ddev&kind=workspace";
    // The error for a call that names no target. A branch alone, or no arguments at all, end here
    // without any request.
    const std::string target_missing = "missing `workspace, deployment, project, or uuid` in list_profiles";
    // An empty uuid is still sent as the query value "runtime_uuid=", so the server's 404 comes
    // back. Compare get_workspace, which refuses an empty uuid as a path segment before sending
    // anything.
    run_cases({
        {"list_environments", R"({"title": "Production"})", {"GET /api/v1/environments"}, 0, environments},
        {"get_environment", R"({"title": "production"})", {"GET /api/v1/environments?title=production"}, 0,
         "{\n  \"uuid\": \"96b82d0d-5cfb-4e87-a9c4-5646f2298d30\",\n  \"id\": \"production\",\n  \"title\": "
         "\"Production\"\n}"},
        {"get_environment", R"({"title": "Staging"})", {"GET /api/v1/environments?title=Staging"}, INTERNAL,
         "no environment found with title 'Staging'"},
        {"get_environment", "", {}, INVALID, "failed to deserialize parameters: missing field `title`"},
        {"list_projects", "", {"GET /api/v1/projects"}, 0, "\"title\": \"Billing Pipeline\"", Match::Contains},
        {"list_projects", "", {"GET /api/v1/projects"}, 0, "[]", Match::Exact,
         [] { FakeInstance::shared().set_data({{"projects", json::array()}}); }},
        {"get_project", R"({"title": "T"})", {"GET /api/v1/projects?title=T"}, 0,
         "{\n  \"uuid\": \"p\",\n  \"id\": \"i\",\n  \"title\": \"T\",\n  \"path\": null,\n  \"repository_uuid\": "
         "\"r\"\n}",
         Match::Exact,
         [] {
             // Scripts a project without "path". The result still shows "path": null, and it lists
             // keys as uuid, id, title, path, repository_uuid whatever order the answer used.
             FakeInstance::shared().script(
                 {{"method", "GET"},
                  {"path", "/api/v1/projects"},
                  {"json", json::array({{{"uuid", "p"}, {"id", "i"}, {"title", "T"}, {"repository_uuid", "r"}}})}});
         }},
        {"get_project", R"({"title": "Billing"})", {"GET /api/v1/projects?title=Billing"}, INTERNAL,
         "no project found with title 'Billing'"},
        {"list_profiles", R"({"uuid": ")" + ALICE + R"(", "workspace": "bob-sandbox", "project": "x", "branch": "y"})",
         {"GET /api/v1/profiles?runtime_uuid=" + q(ALICE)}, 0, all_profiles},
        {"list_profiles", R"({"workspace": "alice-dev", "deployment": "billing-prod"})",
         {lookup_alice, "GET /api/v1/profiles?runtime_uuid=" + q(ALICE)}, 0, all_profiles},
        {"list_profiles", R"({"deployment": "billing-prod", "project": "Customer Analytics", "branch": "main"})",
         {"GET /api/v1/runtimes?title=billing%2Dprod&kind=deployment",
          "GET /api/v1/profiles?runtime_uuid=" + q(BILLING_PROD)},
         0, "[\n  \"default\",\n  \"small\",\n  \"large-memory\"\n]"},
        {"list_profiles", R"({"project": "Billing Pipeline", "branch": "main"})",
         {"GET /api/v1/profiles?project=Billing%20Pipeline&branch=main"}, 0,
         "[\n  \"default\",\n  \"small\",\n  \"large-memory\"\n]"},
        {"list_profiles", R"({"uuid": ""})", {"GET /api/v1/profiles?runtime_uuid="}, INTERNAL,
         "API error (HTTP 404): Runtime not found"},
        {"list_profiles", R"({"project": "Billing Pipeline", "branch": null})", {}, INTERNAL,
         "missing `branch (required with project)` in list_profiles"},
        {"list_profiles", R"({"branch": "main"})", {}, INTERNAL, target_missing},
        {"list_profiles", "", {}, INTERNAL, target_missing},
        {"list_profiles", R"({"workspace": "twin", "project": "P", "branch": "b"})",
         {"GET /api/v1/runtimes?title=twin&kind=workspace"}, INTERNAL,
         "multiple workspaces found with title 'twin', use --uuid to specify one: t1 (twin), t2 (twin)", Match::Exact,
         [] { twin_runtimes("workspace"); }},
        {"list_profiles", R"({"deployment": "nobody"})", {"GET /api/v1/runtimes?title=nobody&kind=deployment"},
         INTERNAL, "no deployment found with title 'nobody'"},
        {"list_profiles", R"({"workspace": 5})", {}, INVALID,
         "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
    });
}

// Flow tools. Targets resolve in the order uuid, workspace, deployment. run_flow reads the runtime
// before starting the flow. A paused runtime fails unless resume is true, in which case it is
// resumed first. A runtime whose health is not "running" fails even with resume. Decoding errors,
// such as a missing name or flow, take precedence over a missing target.
TEST_F(McpToolsTest, FlowTools) {
    // The error when no target is given. A null workspace counts as absent.
    const std::string target_missing = "missing `workspace, deployment, or uuid` in target";
    // The deployment title lookup for the run_flow rows that name analytics-prod.
    const std::string lookup_prod = "GET /api/v1/runtimes?title=analytics%2Dprod&kind=deployment";
    // The request that starts ingest_events. A body is added only when a spec object is given; a
    // null spec sends none.
    const std::string run_prod = "POST /api/v1/runtimes/" + ANALYTICS_PROD + "/flows/ingest_events:run";
    // The tail of the pretty-printed run-request reply. Rows match on it with Contains, since the
    // text before it varies.
    const std::string triggered = "\",\n  \"event_type\": \"flow_run_requested\"\n}";
    // A single flow run whose error is a plain string. In billing_dev_runs the error is an object,
    // so error is passed through in whatever shape the server gives.
    const std::string failed_run = R"({
  "name": "reconcile_payments-20250601-013000",
  "flow": "reconcile_payments",
  "build_uuid": "7417ac22-8d62-4141-9f7e-8bb2ae729c07",
  "runtime_uuid": "f25c8e56-b7ae-454c-8bdd-345f8d13b155",
  "status": "failed",
  "created_at": "2025-06-01T01:30:00Z",
  "error": "payment provider export missing for 2025-05-31"
})";
    // The filtered run listing for billing-dev: one failed load_invoices run, with truncated
    // false.
    const std::string billing_dev_runs = R"({
  "items": [
    {
      "name": "load_invoices-20250602-164002",
      "flow": "load_invoices",
      "build_uuid": "331fbd85-9ae8-5a1c-9693-1f1f1af6b54e",
      "runtime_uuid": "4ca405be-874a-4323-a533-27183dff229e",
      "status": "failed",
      "created_at": "2025-06-02T16:40:02Z",
      "error": {
        "message": "No module named 'decimal_utils'",
        "type": "ImportError"
      }
    }
  ],
  "truncated": false
})";
    // In the full-spec row, the null fields full_refresh and component_categories are dropped,
    // while the unrecognised keys zeta (still null) and alpha pass through. All keys, nested ones
    // included, come out sorted, for example parameters {"a":[true],"b":1}.
    run_cases({
        {"list_flows", R"({"workspace": "billing-dev", "deployment": "analytics-prod"})",
         {"GET /api/v1/runtimes?title=billing%2Ddev&kind=workspace",
          "GET /api/v1/runtimes/" + BILLING_DEV + "/flows"},
         0,
         "[\n  {\n    \"name\": \"load_invoices\"\n  },\n  {\n    \"name\": \"reconcile_payments\"\n  },\n  {\n    "
         "\"name\": \"monthly_revenue_report\"\n  }\n]"},
        {"list_flows", R"({"uuid": ")" + ALICE + R"("})", {"GET /api/v1/runtimes/" + ALICE + "/flows"}, 0, "[]",
         Match::Exact, [] { FakeInstance::shared().set_data({{"flows", json::object()}}); }},
        {"list_flows", R"({"uuid": "", "workspace": "alice-dev"})", {}, INTERNAL,
         "missing `runtime_uuid` in request path"},
        {"list_flows", R"({"workspace": null})", {}, INTERNAL, target_missing},
        {"list_flows", R"({"deployment": "nobody"})", {"GET /api/v1/runtimes?title=nobody&kind=deployment"},
         INTERNAL, "no deployment found with title 'nobody'"},
        {"run_flow", R"({"flow": "ingest_events", "deployment": "analytics-prod"})",
         {lookup_prod, "GET /api/v1/runtimes/" + ANALYTICS_PROD, run_prod}, 0, triggered, Match::Contains},
        {"run_flow", R"({"flow": "ingest_events", "uuid": ")" + ANALYTICS_PROD + R"(", "spec": null})",
         {"GET /api/v1/runtimes/" + ANALYTICS_PROD, run_prod}, 0, triggered, Match::Contains},
        {"run_flow", R"({"flow": "ingest_events", "uuid": ")" + ANALYTICS_PROD + R"(", "spec": {}})",
         {"GET /api/v1/runtimes/" + ANALYTICS_PROD, run_prod + R"( {"spec":{}})"}, 0, triggered, Match::Contains},
        {"run_flow",
         R"({"flow": "ingest_events", "uuid": ")" + ANALYTICS_PROD +
             R"(", "spec": {"full_refresh": null, "run_tests": false, "components": [], "zeta": null, "alpha": 1,
             "parameters": {"b": 1, "a": [true]}, "runner_overrides": "small", "component_categories": null}})",
         {"GET /api/v1/runtimes/" + ANALYTICS_PROD,
          run_prod + R"( {"spec":{"alpha":1,"components":[],"parameters":{"a":[true],"b":1},)"
                     R"("run_tests":false,"runner_overrides":"small","zeta":null}})"},
         0, triggered, Match::Contains},
        {"run_flow", R"({"flow": "ingest_events", "uuid": "u", "spec": "fast"})", {}, INVALID,
         "failed to deserialize parameters: invalid type: string \"fast\", expected struct FlowRunSpec"},
        {"run_flow", R"({"flow": "ingest_events", "uuid": "u", "spec": [true]})", {}, INVALID,
         "failed to deserialize parameters: invalid type: sequence, expected struct FlowRunSpec"},
        {"run_flow", R"({"flow": "ingest_events", "uuid": "u", "spec": {"components": ["a", 1]}})", {}, INVALID,
         "failed to deserialize parameters: invalid type: integer `1`, expected a string"},
        {"run_flow", R"({"flow": "ingest_events", "uuid": "u", "spec": {"full_refresh": 1}})", {}, INVALID,
         "failed to deserialize parameters: invalid type: integer `1`, expected a boolean"},
        {"run_flow", R"({"uuid": "u"})", {}, INVALID, "failed to deserialize parameters: missing field `flow`"},
        {"run_flow", R"({"flow": "ingest_events"})", {}, INTERNAL, target_missing},
        {"run_flow", R"({"flow": "ingest_events", "workspace": "bob-sandbox", "resume": null})",
         {"GET /api/v1/runtimes?title=bob%2Dsandbox&kind=workspace", "GET /api/v1/runtimes/" + BOB}, INTERNAL,
         "workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) to resume before running"},
        {"run_flow", R"({"flow": "ingest_events", "uuid": ")" + BOB + R"(", "resume": true})",
         {"GET /api/v1/runtimes/" + BOB, "POST /api/v1/runtimes/" + BOB + ":resume",
          "POST /api/v1/runtimes/" + BOB + "/flows/ingest_events:run"},
         0, triggered, Match::Contains},
        {"run_flow", R"({"flow": "load_invoices", "uuid": ")" + BILLING_DEV + R"(", "resume": true})",
         {"GET /api/v1/runtimes/" + BILLING_DEV}, INTERNAL,
         "workspace/deployment health is 'failed', expected 'running'"},
        {"run_flow", R"({"flow": "no_such_flow", "uuid": ")" + ANALYTICS_PROD + R"("})",
         {"GET /api/v1/runtimes/" + ANALYTICS_PROD,
          "POST /api/v1/runtimes/" + ANALYTICS_PROD + "/flows/no_such_flow:run"},
         INTERNAL, "API error (HTTP 404): Flow not found"},
        {"list_flow_runs", R"({"uuid": ")" + ANALYTICS_PROD + R"(", "offset": 0, "limit": 0})",
         {"GET /api/v1/flow-runs?runtime_uuid=" + q(ANALYTICS_PROD) + "&offset=0&limit=0"}, 0,
         "{\n  \"items\": [],\n  \"truncated\": true\n}"},
        {"list_flow_runs",
         R"({"workspace": "billing-dev", "status": "failed", "flow": "load_invoices", "since": "2025-06-01",
             "until": "2025-06-03T00:00:00Z"})",
         {"GET /api/v1/runtimes?title=billing%2Ddev&kind=workspace",
          "GET /api/v1/flow-runs?runtime_uuid=" + q(BILLING_DEV) +
              "&status=failed&flow=load%5Finvoices&since=2025%2D06%2D01&until=2025%2D06%2D03T00%3A00%3A00Z"},
         0, billing_dev_runs},
        {"list_flow_runs", R"({"uuid": "r"})", {"GET /api/v1/flow-runs?runtime_uuid=r"}, 0,
         "{\n  \"items\": [],\n  \"truncated\": false\n}", Match::Exact,
         [] {
             // Scripts a flow-runs answer without "truncated". The result shows "truncated":
             // false, so a missing flag comes out as false. The earlier limit 0 row shows true.
             FakeInstance::shared().script(
                 {{"method", "GET"}, {"path", "/api/v1/flow-runs"}, {"json", {{"items", json::array()}}}});
         }},
        {"list_flow_runs", R"({"uuid": "r", "limit": -1})", {}, INVALID,
         "failed to deserialize parameters: invalid value: integer `-1`, expected u64"},
        {"list_flow_runs", R"({"uuid": "r", "offset": 1.5})", {}, INVALID,
         "failed to deserialize parameters: invalid type: floating point `1.5`, expected u64"},
        {"list_flow_runs", "{}", {}, INTERNAL, target_missing},
        {"get_flow_run", R"({"name": "reconcile_payments-20250601-013000", "uuid": ")" + BILLING_PROD + R"("})",
         {"GET /api/v1/flow-runs/reconcile_payments-20250601-013000?runtime_uuid=" + q(BILLING_PROD)}, 0,
         failed_run},
        {"get_flow_run", R"({"name": "load_invoices-20250601-010000", "deployment": "billing-prod"})",
         {"GET /api/v1/runtimes?title=billing%2Dprod&kind=deployment",
          "GET /api/v1/flow-runs/load_invoices-20250601-010000?runtime_uuid=" + q(BILLING_PROD)},
         0, "\"status\": \"succeeded\",\n  \"created_at\": \"2025-06-01T01:00:00Z\",\n  \"error\": null\n}",
         Match::Contains},
        {"get_flow_run", R"({"name": "nope", "uuid": ")" + BILLING_PROD + R"("})",
         {"GET /api/v1/flow-runs/nope?runtime_uuid=" + q(BILLING_PROD)}, INTERNAL,
         "API error (HTTP 404): Flow run not found"},
        {"get_flow_run", R"({"name": "nope"})", {}, INTERNAL, target_missing},
        {"get_flow_run", R"({"workspace": "alice-dev"})", {}, INVALID,
         "failed to deserialize parameters: missing field `name`"},
    });
}

// Builds one output-text stream event carrying text. The ivra row below follows such an event with
// an error event, and the error still wins.
json delta(const std::string& text) { return {{"event", "response.output_text.delta"}, {"data", {{"delta", text}}}}; }

// The exact final result of an ivra chat: message, thread_id and a completed stream_status,
// pretty-printed. message is inserted without JSON escaping, so only pass text without quotes or
// backslashes.
std::string chat_result(const std::string& message, const std::string& thread) {
    // The three keys always come in this order in the result.
    return "{\n  \"message\": \"" + message + "\",\n  \"thread_id\": \"" + thread +
           "\",\n  \"stream_status\": \"completed\"\n}";
}

// Assistant tools. Paging arguments are u64: negatives, values past 64 bits, floats (even whole
// ones like 1e3) and strings fail decoding, while 18446744073709551615 passes. Null paging
// arguments send no query. A conversation title is first tried as an id, then searched by title.
// The ivra tool picks its runtime by uuid, then workspace, then deployment. It continues a thread
// when given a conversation or thread_id, and starts a new one otherwise.
TEST_F(McpToolsTest, AssistantTools) {
    // The exact thread listing that every successful list_conversations row expects, including the
    // untitled thread with its null title.
    const std::string threads = R"({
  "threads": [
    {
      "id": "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50",
      "title": "Why did churn_features fail?",
      "updated_at": "2025-06-03T09:12:44Z"
    },
    {
      "id": "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f",
      "title": "Invoice rounding fix",
      "updated_at": "2025-06-02T16:50:02Z"
    },
    {
      "id": "d1e2f3a4-b5c6-4789-8abc-def012345678",
      "title": null,
      "updated_at": "2025-05-30T08:00:00Z"
    }
  ],
  "total": 3
})";
    // The invoice thread as read by id, with its messages in order and the context statistics.
    const std::string invoice = R"({
  "id": "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f",
  "title": "Invoice rounding fix",
  "updated_at": "2025-06-02T16:50:02Z",
  "messages": [
    {
      "content": "How should billing-dev round invoice totals?",
      "created_at": 1748882990,
      "role": "user"
    },
    {
      "content": "Round half to even at the line level, then sum.",
      "created_at": 1748883002,
      "role": "assistant"
    }
  ],
  "context_window_stats": {
    "input_tokens": 942
  }
})";
    // The first step of resolving a title: it is tried as a thread id, escaped in the path.
    const std::string by_title = "GET /api/v1/ivra/threads/Invoice%20rounding%20fix";
    // After that read fails, the title search runs. A single match gives the id, and two matches
    // fail with a list of "id (title)".
    const std::string title_search = "GET /api/v1/ivra/threads?title=Invoice%20rounding%20fix";
    // The final read by id. It appears once after a successful title search, and twice when the
    // argument already is an id and use_id is false.
    const std::string invoice_read = "GET /api/v1/ivra/threads/" + INVOICE_THREAD;
    // In the ivra rows, a provider without a model adds no providers request. A model name such as
    // "HR Small 2" is resolved through the providers listing to its id "hr-small-2". An unknown
    // model fails with every available model name listed. A workspace lookup failure is reported
    // before any model check. An empty prompt is still sent.
    run_cases({
        {"list_conversations", "", {"GET /api/v1/ivra/threads"}, 0, threads},
        {"list_conversations", R"({"offset": null, "limit": null})", {"GET /api/v1/ivra/threads"}, 0, threads},
        {"list_conversations", R"({"limit": 5, "title": "ignored"})", {"GET /api/v1/ivra/threads?limit=5"}, 0,
         threads},
        {"list_conversations", R"({"offset": 0})", {"GET /api/v1/ivra/threads?offset=0"}, 0, threads},
        {"list_conversations", R"({"limit": -1})", {}, INVALID,
         "failed to deserialize parameters: invalid value: integer `-1`, expected u64"},
        // Past the 64-bit bounds, a whole number is out of range, not a fraction.
        {"list_conversations", R"({"limit": 18446744073709551616})", {}, INVALID,
         "failed to deserialize parameters: invalid value: integer out of 64-bit range, expected u64"},
        {"list_conversations", R"({"offset": -9223372036854775809})", {}, INVALID,
         "failed to deserialize parameters: invalid value: integer out of 64-bit range, expected u64"},
        {"list_conversations", R"({"limit": 18446744073709551615})", {"GET /api/v1/ivra/threads?limit=18446744073709551615"},
         0, threads},
        {"list_conversations", R"({"limit": 1e3})", {}, INVALID,
         "failed to deserialize parameters: invalid type: floating point `1000.0`, expected u64"},
        {"list_conversations", R"({"limit": "5"})", {}, INVALID,
         "failed to deserialize parameters: invalid type: string \"5\", expected u64"},
        {"get_conversation", "", {}, INVALID, "failed to deserialize parameters: missing field `title_or_id`"},
        {"get_conversation", R"({"title_or_id": "Invoice rounding fix"})", {by_title, title_search, invoice_read}, 0,
         invoice},
        {"get_conversation", R"({"title_or_id": ")" + INVOICE_THREAD + R"(", "use_id": false})",
         {invoice_read, invoice_read}, 0, invoice},
        {"get_conversation", R"({"title_or_id": ")" + INVOICE_THREAD + R"(", "use_id": true})", {invoice_read}, 0,
         invoice},
        {"get_conversation", R"({"title_or_id": ")" + UNTITLED_THREAD + R"(", "use_id": true})",
         {"GET /api/v1/ivra/threads/" + UNTITLED_THREAD}, 0,
         "{\n  \"id\": \"" + UNTITLED_THREAD +
             "\",\n  \"title\": null,\n  \"updated_at\": \"2025-05-30T08:00:00Z\",\n  \"messages\": []\n}"},
        {"get_conversation", R"({"title_or_id": "nope", "use_id": true})", {"GET /api/v1/ivra/threads/nope"},
         INTERNAL, "API error (HTTP 404): Thread not found"},
        {"get_conversation", R"({"title_or_id": "nope"})",
         {"GET /api/v1/ivra/threads/nope", "GET /api/v1/ivra/threads?title=nope"}, INTERNAL,
         "no conversation found with title 'nope'"},
        {"get_conversation", R"({"title_or_id": "i"})", {"GET /api/v1/ivra/threads/i", "GET /api/v1/ivra/threads?title=i"},
         INTERNAL, "multiple conversations found with title 'i', use --uuid to specify one: " + CHURN_THREAD +
                       " (Why did churn_features fail?), " + INVOICE_THREAD + " (Invoice rounding fix)"},
        {"list_ivra_providers", R"({"x": 1})", {"GET /api/v1/ivra/providers"}, 0,
         "  {\n    \"id\": \"etoile\",\n    \"name\": \"\u00C9toile Mod\u00E8les\",\n    \"default_model\": "
         "\"eclair-1\",\n    \"models\": [\n      {\n        \"id\": \"eclair-1\",\n        \"name\": \"\u00C9clair "
         "1\"\n      }\n    ]\n  }\n]",
         Match::Contains},
        {"list_ivra_providers", "[1, 2]", {"GET /api/v1/ivra/providers"}, 0, "[]", Match::Exact,
         [] { FakeInstance::shared().set_data({{"ivra_providers", json::array()}}); }},
        {"ivra", R"({"prompt": "hello", "uuid": ")" + ALICE + R"(", "workspace": "nobody", "provider": "Heron AI"})",
         {R"(POST /api/v1/ivra/threads {"prompt":"hello","runtime_uuid":")" + ALICE + R"("})",
          "GET /api/v1/ivra/threads/*"},
         0, "\"message\": \"You said: hello\",\n  \"thread_id\": \"", Match::Contains},
        {"ivra", R"({"prompt": "p", "workspace": "alice-dev", "provider": "heron", "model": "HR Small 2"})",
         {"GET /api/v1/runtimes?title=alice%2Ddev&kind=workspace", "GET /api/v1/ivra/providers",
          R"(POST /api/v1/ivra/threads {"model":"hr-small-2","prompt":"p","runtime_uuid":")" + ALICE + R"("})",
          "GET /api/v1/ivra/threads/*"},
         0, "\"stream_status\": \"completed\"\n}", Match::Contains},
        {"ivra", R"({"prompt": "again", "conversation": "Invoice rounding fix", "thread_id": ")" + CHURN_THREAD + R"("})",
         {by_title, title_search, "POST /api/v1/ivra/threads/" + INVOICE_THREAD + R"(/messages {"prompt":"again"})",
          "GET /api/v1/ivra/threads/" + INVOICE_THREAD + "/updates"},
         0, chat_result("You said: again", INVOICE_THREAD)},
        {"ivra", R"({"prompt": "", "thread_id": ")" + CHURN_THREAD + R"(", "deployment": "analytics-prod"})",
         {"GET /api/v1/runtimes?title=analytics%2Dprod&kind=deployment",
          "POST /api/v1/ivra/threads/" + CHURN_THREAD + R"(/messages {"prompt":"","runtime_uuid":")" +
              ANALYTICS_PROD + R"("})",
          "GET /api/v1/ivra/threads/" + CHURN_THREAD + "/updates"},
         0, chat_result("You said: ", CHURN_THREAD)},
        {"ivra", R"({"prompt": "p", "model": "nope", "workspace": "alice-dev"})",
         {"GET /api/v1/runtimes?title=alice%2Ddev&kind=workspace", "GET /api/v1/ivra/providers"}, INTERNAL,
         "no ivra model found matching 'nope', available: HR Large 2, HR Small 2, Corvid Pro, Corvid Flash, "
         "\u00C9clair 1"},
        {"ivra", R"({"prompt": "p", "workspace": "nobody", "model": "nope"})",
         {"GET /api/v1/runtimes?title=nobody&kind=workspace"}, INTERNAL, "no workspace found with title 'nobody'"},
        {"ivra", R"({"prompt": "p", "conversation": "nope"})",
         {"GET /api/v1/ivra/threads/nope", "GET /api/v1/ivra/threads?title=nope"}, INTERNAL,
         "no conversation found with title 'nope'"},
        {"ivra", R"({"prompt": "p", "thread_id": ")" + CHURN_THREAD + R"("})",
         {"POST /api/v1/ivra/threads/" + CHURN_THREAD + R"(/messages {"prompt":"p"})",
          "GET /api/v1/ivra/threads/" + CHURN_THREAD + "/updates"},
         INTERNAL, "Ivra stream ended unexpectedly: model overloaded", Match::Exact,
         [] {
             // Makes the next stream send a delta "a" and then a response.error event. The tool
             // then fails with the error's message, and the text already streamed is not returned.
             ivra_stream({{"steps", json::array({delta("a"), {{"event", "response.error"},
                                                               {"data", {{"message", "model overloaded"}}}}})}});
         }},
        {"ivra", R"({"workspace": "alice-dev"})", {}, INVALID, "failed to deserialize parameters: missing field `prompt`"},
    });
}

}  // namespace
}  // namespace elvora::testing
