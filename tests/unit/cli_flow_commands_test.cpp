// `flow`, `environment`, `project` and `profile` against the fake instance.

#include "cli/flow_commands.hpp"
#include "cli/lookup_commands.hpp"
#include "cli_console.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

using cli::FlowCommands;
using cli::OutputFormat;
using cli::ProfileCommands;

// Builds a runtime record in the shape the fake serves. The id is derived from the uuid, so "w1"
// gives "id-w1", and every runtime shares project p1 and environment e1. The tests find runtimes
// through title and kind, as in the query "title=ws&kind=workspace".
json runtime_json(const std::string& uuid, const std::string& title, const std::string& kind) {
    return {{"uuid", uuid}, {"id", "id-" + uuid}, {"title", title}, {"kind", kind}, {"project_uuid", "p1"},
            {"environment_uuid", "e1"}, {"created_at", "2026-01-01T00:00:00Z"},
            {"updated_at", "2026-01-02T00:00:00Z"}, {"health", "running"}, {"paused", false},
            {"git_branch", "main"}};
}

// The creation date takes the last character of the name as its day, so "run-2" gives
// "2026-03-02T00:00:00Z". The name must not be empty, because substr past the end throws
// std::out_of_range. Only a final digit from 1 to 9 makes a readable date. A null error stands for
// a run that did not fail.
json flow_run(const std::string& name, const std::string& flow, const std::string& status, json error = nullptr) {
    return {{"name", name}, {"flow", flow}, {"build_uuid", "b1"}, {"runtime_uuid", "w1"},
            {"status", status}, {"created_at", "2026-03-0" + name.substr(name.size() - 1) + "T00:00:00Z"},
            {"error", error}};
}

// Every test starts from the same fake data: a workspace w1 with two flows, a deployment d1 with
// none, two runs of "ingest" (the second one failed), one environment, one project and two
// profiles.
class CliFlowCommandsTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        // Flows are keyed by runtime uuid. run-2 carries an error object whose message has
        // non-ASCII letters, so the error line is checked with multibyte text.
        fake().set_data({{"runtimes", json::array({runtime_json("w1", "ws", "workspace"),
                                                   runtime_json("d1", "dep", "deployment")})},
                         {"flows", {{"w1", json::array({"ingest", "a-much-longer-flow-name"})}, {"d1", json::array()}}},
                         {"flow_runs", json::array({flow_run("run-1", "ingest", "succeeded"),
                                                    flow_run("run-2", "ingest", "failed",
                                                             {{"type", "Boom"}, {"message", "ünïcode"}})})},
                         {"environments", json::array({{{"uuid", "e1"}, {"id", "prod"}, {"title", "a"}}})},
                         {"projects", json::array({{{"uuid", "p1"}, {"id", "proj"}, {"title", "Proj"},
                                                    {"path", nullptr}, {"repository_uuid", "r1"}}})},
                         {"profiles", json::array({"default", "large"})}});
        // The client is made after the data is set and serves every request of a test. Later
        // set_data calls change what it sees without making a new client.
        client_ = fake().client();
    }

    // Runs a flow command against the fixture's console, in text form unless told otherwise.
    cli::CommandStatus flow(FlowCommands command, OutputFormat output = OutputFormat::Text) {
        return cli::handle_flow(console_, *client_, std::move(command), output);
    }
    // Turns each recorded resource request into "METHOD path", keeping the query string. A test
    // can then compare both the order of requests and their filters in one vector.
    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& r : resource_requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }

    std::unique_ptr<ElvoraClient> client_;
    MemoryConsole console_;
};

// A workspace title costs one lookup request before the flows request for the resolved uuid.
TEST_F(CliFlowCommandsTest, ListResolvesTheTargetAndPrintsNames) {
    ASSERT_TRUE(flow({FlowCommands::List{"ws"}}).ok());
    EXPECT_EQ(console_.out, "NAME\ningest\na-much-longer-flow-name\n");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v1/runtimes?title=ws&kind=workspace",
                                                 "GET /api/v1/runtimes/w1/flows"}));

    // Separate consoles keep each format's output apart from the fixture console's earlier text.
    // An empty list prints "[]" in JSON form, while text form writes "No results." to the error
    // stream.
    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_flow(json_console, *client_, FlowCommands{FlowCommands::List{std::nullopt, "dep"}},
                                 OutputFormat::Json)
                    .ok());
    EXPECT_EQ(json_console.out, "[]\n");
    MemoryConsole text_console;
    ASSERT_TRUE(cli::handle_flow(text_console, *client_,
                                 FlowCommands{FlowCommands::List{std::nullopt, std::nullopt, "d1"}}, OutputFormat::Text)
                    .ok());
    EXPECT_EQ(text_console.err, "No results.\n");
}

// A spec that does not parse is refused only after the target is resolved: the lookup request is
// recorded, but no POST goes out.
TEST_F(CliFlowCommandsTest, RunParsesTheSpecAfterResolvingTheTarget) {
    FlowCommands::Run bad{"ingest", "ws"};
    bad.spec = R"({"a": 1} stray)";
    auto failed = flow({bad});
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 tests for a prefix, since the column number in the parser's message is
    // not fixed here.
    EXPECT_EQ(failed.error().message.rfind("invalid JSON spec: trailing characters at line 1 column ", 0), 0u)
        << failed.error().message;
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes?title=ws&kind=workspace"});

    struct Case {
        std::optional<std::string> spec;
        std::string body;
    };
    // An absent spec sends no body at all. A given spec is sent compact under "spec", with the
    // surrounding whitespace dropped and object keys sorted ("b","a" becomes "a","b"). The literal
    // "null" still sends {"spec":null}, so it differs from leaving the spec out.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {" [3, {\"b\": 1, \"a\": null}]\n", R"({"spec":[3,{"a":null,"b":1}]})"},
        {"null", R"({"spec":null})"},
    };
    for (const Case& c : cases) {
        // Each trigger uses up one scripted response, so every pass of the loop queues its own.
        fake().script({{"method", "POST"}, {"path", "/api/v1/runtimes/w1/flows/ingest:run"},
                       {"json", {{"event_uuid", "ev-1"}, {"event_type", "flow_run_requested"}}}});
        console_.out.clear();
        // The fourth field is the uuid, so no lookup request comes before the POST.
        FlowCommands::Run run{"ingest", std::nullopt, std::nullopt, "w1"};
        run.spec = c.spec;
        ASSERT_TRUE(flow({run}).ok());
        EXPECT_EQ(console_.out, "Triggered flow 'ingest' (ev-1)\n");
        json sent = last_request();
        EXPECT_EQ(sent["path"], "/api/v1/runtimes/w1/flows/ingest:run");
        // A null body stands for "no body sent" and is compared as the empty string of the first
        // case.
        EXPECT_EQ(sent["body"].is_null() ? "" : sent["body"].get<std::string>(), c.body);
    }

    fake().script({{"method", "POST"}, {"path", "/api/v1/runtimes/w1/flows/ingest:run"},
                   {"json", {{"event_uuid", "ev-2"}, {"event_type", "flow_run_requested"}}}});
    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_flow(json_console, *client_,
                                 FlowCommands{FlowCommands::Run{"ingest", std::nullopt, std::nullopt, "w1"}},
                                 OutputFormat::Json)
                    .ok());
    // In JSON form the whole response is printed, indented by two spaces and ended with a newline,
    // instead of the one-line confirmation.
    EXPECT_EQ(json_console.out, "{\n  \"event_uuid\": \"ev-2\",\n  \"event_type\": \"flow_run_requested\"\n}\n");
}

// Columns are padded to the widest cell plus two spaces. "succeeded" (9 characters) widens STATUS
// to 11, which gives "STATUS" followed by five spaces. The expected rows put run-2, created later,
// above run-1.
TEST_F(CliFlowCommandsTest, ListRunsPassesTheFiltersAndWarnsWhenTruncated) {
    FlowCommands::ListRuns all;
    all.uuid = "w1";
    ASSERT_TRUE(flow({all}).ok());
    EXPECT_EQ(console_.out,
              "NAME   FLOW    STATUS     CREATED\n"
              "run-2  ingest  failed     2026-03-02T00:00:00Z\n"
              "run-1  ingest  succeeded  2026-03-01T00:00:00Z\n");
    // Without a truncated flag, nothing goes to the error stream.
    EXPECT_EQ(console_.err, "");

    FlowCommands::ListRuns filtered;
    filtered.workspace = "ws";
    filtered.status = "failed";
    filtered.flow = "ingest";
    filtered.since = "2026-01-01";
    filtered.until = "2027-01-01";
    // An offset of zero is still sent. Only fields left unset stay out of the query.
    filtered.offset = 0;
    filtered.limit = 1;
    fake().clear_requests();
    ASSERT_TRUE(flow({filtered}).ok());
    // back() skips the workspace lookup. The resolved uuid becomes runtime_uuid, and the hyphens
    // in the dates are percent-encoded as %2D.
    EXPECT_EQ(paths().back(),
              "GET /api/v1/flow-runs?runtime_uuid=w1&status=failed&flow=ingest&since=2026%2D01%2D01"
              "&until=2027%2D01%2D01&offset=0&limit=1");

    // A response marked truncated gives the same warning on the error stream in both formats. Text
    // form then reports the empty list on the error stream too, while JSON form prints the full
    // response object, flag included, on the output stream.
    for (OutputFormat output : {OutputFormat::Text, OutputFormat::Json}) {
        fake().script({{"method", "GET"}, {"path", "/api/v1/flow-runs"},
                       {"json", {{"items", json::array()}, {"truncated", true}}}});
        MemoryConsole c;
        ASSERT_TRUE(cli::handle_flow(c, *client_, FlowCommands{all}, output).ok());
        const std::string warning = "warning: results may be incomplete (server-side limit reached)\n";
        if (output == OutputFormat::Text) {
            EXPECT_EQ(c.err, warning + "No results.\n");
            EXPECT_EQ(c.out, "");
        } else {
            EXPECT_EQ(c.err, warning);
            EXPECT_EQ(c.out, "{\n  \"items\": [],\n  \"truncated\": true\n}\n");
        }
    }
}

// Labels are padded so that values start at column 10. "Target" shows the runtime uuid even when
// the run was asked for by workspace title, and the resolved uuid is added as runtime_uuid to the
// run request.
TEST_F(CliFlowCommandsTest, GetRunShowsTheErrorLineOnlyWithAnError) {
    ASSERT_TRUE(flow({FlowCommands::GetRun{"run-1", "ws"}}).ok());
    EXPECT_EQ(console_.out,
              "Name:     run-1\n"
              "Flow:     ingest\n"
              "Status:   succeeded\n"
              "Target:   w1\n"
              "Build:    b1\n"
              "Created:  2026-03-01T00:00:00Z\n");
    EXPECT_EQ(paths().back(), "GET /api/v1/flow-runs/run-1?runtime_uuid=w1");

    console_.out.clear();
    ASSERT_TRUE(flow({FlowCommands::GetRun{"run-2", std::nullopt, std::nullopt, "w1"}}).ok());
    // The error object is printed on one line with sorted keys and its non-ASCII text left
    // unescaped. run-1 above has no such line because its error is null.
    EXPECT_NE(console_.out.find("\nError:    {\"message\":\"ünïcode\",\"type\":\"Boom\"}\n"), std::string::npos)
        << console_.out;

    // A run the fake does not know comes back as HTTP 404, and the server's message is appended to
    // "API error (HTTP 404): ".
    auto missing = flow({FlowCommands::GetRun{"run-9", std::nullopt, std::nullopt, "w1"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "API error (HTTP 404): Flow run not found");
}

// Lists are tables padded like the flow runs. A get prints labelled lines whose padding follows
// the longest label of that record.
TEST_F(CliFlowCommandsTest, EnvironmentsAndProjects) {
    ASSERT_TRUE(cli::handle_environment(console_, *client_, cli::EnvironmentCommands{{}}, OutputFormat::Text).ok());
    EXPECT_EQ(console_.out, "TITLE  UUID\na      e1\n");
    console_.out.clear();
    ASSERT_TRUE(cli::handle_environment(console_, *client_, cli::EnvironmentCommands{cli::EnvironmentCommands::Get{"a"}},
                                        OutputFormat::Text)
                    .ok());
    EXPECT_EQ(console_.out, "Title:  a\nUUID:   e1\nID:     prod\n");
    // Getting an environment by title is a filtered list request, not a request by uuid.
    EXPECT_EQ(paths().back(), "GET /api/v1/environments?title=a");

    console_.out.clear();
    ASSERT_TRUE(cli::handle_project(console_, *client_, cli::ProjectCommands{{}}, OutputFormat::Text).ok());
    // A null project path prints as "-" in both the table and the detail view.
    EXPECT_EQ(console_.out, "TITLE  UUID  PATH\nProj   p1    -\n");
    console_.out.clear();
    ASSERT_TRUE(cli::handle_project(console_, *client_, cli::ProjectCommands{cli::ProjectCommands::Get{"Proj"}},
                                    OutputFormat::Text)
                    .ok());
    // "Repository:" is the longest label at 11 characters, so every value starts after 13.
    EXPECT_EQ(console_.out, "Title:       Proj\nUUID:        p1\nID:          proj\nPath:        -\nRepository:  r1\n");

    auto none = cli::handle_project(console_, *client_, cli::ProjectCommands{cli::ProjectCommands::Get{"Nope"}},
                                    OutputFormat::Text);
    ASSERT_FALSE(none.ok());
    // A title with no match is reported by the command itself, not as an HTTP error.
    EXPECT_EQ(none.error().message, "no project found with title 'Nope'");

    // Replacing the data with an empty environment list shows the empty case of each format. Text
    // puts nothing on the output stream and "No results." on the error stream. JSON puts "[]" on
    // the output stream and nothing on the error stream.
    fake().set_data({{"environments", json::array()}});
    MemoryConsole text, json_form;
    ASSERT_TRUE(cli::handle_environment(text, *client_, cli::EnvironmentCommands{{}}, OutputFormat::Text).ok());
    ASSERT_TRUE(cli::handle_environment(json_form, *client_, cli::EnvironmentCommands{{}}, OutputFormat::Json).ok());
    EXPECT_EQ(text.out + "|" + text.err, "|No results.\n");
    EXPECT_EQ(json_form.out + "|" + json_form.err, "[]\n|");
}

// The List fields are, in order, workspace, deployment, project, branch and uuid. A uuid wins over
// everything and is used without a lookup. A workspace or deployment is resolved to its uuid and
// the other fields are dropped. Otherwise project and branch go into the query as given.
TEST_F(CliFlowCommandsTest, ProfileListAsksForARuntimeOrAProject) {
    struct Case {
        ProfileCommands::List args;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt, "P", "B", std::nullopt}, {"GET /api/v1/profiles?project=P&branch=B"}},
        {{std::nullopt, std::nullopt, "P", std::nullopt, std::nullopt}, {"GET /api/v1/profiles?project=P"}},
        {{std::nullopt, std::nullopt, "P", "B", "w1"}, {"GET /api/v1/profiles?runtime_uuid=w1"}},
        {{"not-looked-up", std::nullopt, std::nullopt, std::nullopt, "w1"}, {"GET /api/v1/profiles?runtime_uuid=w1"}},
        {{"ws", std::nullopt, std::nullopt, "ignored", std::nullopt},
         {"GET /api/v1/runtimes?title=ws&kind=workspace", "GET /api/v1/profiles?runtime_uuid=w1"}},
        {{std::nullopt, "dep", std::nullopt, std::nullopt, std::nullopt},
         {"GET /api/v1/runtimes?title=dep&kind=deployment", "GET /api/v1/profiles?runtime_uuid=d1"}},
    };
    for (const Case& c : cases) {
        fake().clear_requests();
        // Requests are cleared before each case so paths() holds only that case's requests. The
        // profiles reply is queued anew because each call uses one up.
        fake().script({{"method", "GET"}, {"path", "/api/v1/profiles"}, {"json", json::array({"default", "large"})}});
        MemoryConsole console;
        ASSERT_TRUE(cli::handle_profile(console, *client_, ProfileCommands{c.args}, OutputFormat::Text).ok());
        EXPECT_EQ(paths(), c.paths);
        EXPECT_EQ(console.out, "PROFILE\ndefault\nlarge\n");
    }

    fake().clear_requests();
    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_profile(json_console, *client_,
                                    ProfileCommands{ProfileCommands::List{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "w1"}},
                                    OutputFormat::Json)
                    .ok());
    EXPECT_EQ(json_console.out, "[\n  \"default\",\n  \"large\"\n]\n");

    fake().clear_requests();
    // A branch alone names neither a runtime nor a project, so the command fails before any
    // request is made.
    auto nothing = cli::handle_profile(console_, *client_, ProfileCommands{ProfileCommands::List{std::nullopt, std::nullopt, std::nullopt, "B"}},
                                       OutputFormat::Text);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message, "provide --workspace, --deployment, or --project with --git-branch");
    EXPECT_TRUE(api_requests().empty());
}

// A group given no subcommand prints its usage to the output stream and succeeds without touching
// the API. All four usages end up in the one shared console.
TEST_F(CliFlowCommandsTest, GroupsAloneShowTheirHelp) {
    ASSERT_TRUE(cli::handle_flow(console_, *client_, std::nullopt, OutputFormat::Text).ok());
    ASSERT_TRUE(cli::handle_environment(console_, *client_, std::nullopt, OutputFormat::Text).ok());
    ASSERT_TRUE(cli::handle_project(console_, *client_, std::nullopt, OutputFormat::Text).ok());
    ASSERT_TRUE(cli::handle_profile(console_, *client_, std::nullopt, OutputFormat::Text).ok());
    for (const char* usage : {"Usage: elvora-tools flow [OPTIONS] [COMMAND]\n",
                              "Usage: elvora-tools environment [OPTIONS] [COMMAND]\n",
                              "Usage: elvora-tools project [OPTIONS] [COMMAND]\n",
                              "Usage: elvora-tools profile [OPTIONS] [COMMAND]\n"})
        EXPECT_NE(console_.out.find(usage), std::string::npos) << usage;
    EXPECT_TRUE(api_requests().empty());
}

}  // namespace
}  // namespace elvora::testing
