// `workspace` and `deployment` against the fake instance.

#include "cli/runtime_commands.hpp"
#include "cli_console.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

using cli::DeploymentCommands;
using cli::LineRead;
using cli::OutputFormat;
using cli::WorkspaceCommands;

// Tests handle_workspace and handle_deployment against the fake instance, checking each call's
// console output in text or JSON and the requests it sends, as read through paths(). runtime_json
// builds one runtime record with the shared fields set and lets `extra` replace or add fields;
// SetUp seeds two workspaces and two deployments from it and makes a client. A runtime named by
// title is first looked up with a kind filter, while an explicit identifier goes straight to that
// runtime. Delete asks on standard error unless told yes, and only a 'y' answer deletes.
json runtime_json(const std::string& uuid, const std::string& title, const std::string& kind,
                  json extra = json::object()) {
    json r = {{"uuid", uuid}, {"id", "id-" + uuid}, {"title", title}, {"kind", kind},
              {"project_uuid", "p1"}, {"environment_uuid", "e1"}, {"created_at", "2026-01-01T00:00:00Z"},
              {"updated_at", "2026-01-02T00:00:00Z"}, {"health", "running"}, {"paused", false}};
    // Entries of extra replace defaults with the same key, so {"health", nullptr} turns health
    // into null.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

class CliRuntimeCommandsTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        // w2 is paused with a null profile, and d2 has a null health and no automations field;
        // text output shows these as 'paused' and '-'.
        fake().set_data({{"runtimes",
                          json::array({runtime_json("w1", "alpha", "workspace",
                                                    {{"profile", "default"},
                                                     {"enable_automations", false},
                                                     {"auto_snooze_timeout_minutes", 30}}),
                                       runtime_json("w2", "beta-long-title", "workspace",
                                                    {{"paused", true}, {"profile", nullptr}}),
                                       runtime_json("d1", "prod", "deployment",
                                                    {{"enable_automations", true}, {"build_uuid", "b1"}}),
                                       runtime_json("d2", "staging", "deployment", {{"health", nullptr}})})}});
        // Each call to SetUp reseeds the data and makes a new client, which the delete tests use
        // to start every case afresh.
        client_ = fake().client();
    }

    cli::CommandStatus workspace(WorkspaceCommands command, OutputFormat output = OutputFormat::Text) {
        return cli::handle_workspace(console_, *client_, std::move(command), output);
    }
    cli::CommandStatus deployment(DeploymentCommands command, OutputFormat output = OutputFormat::Text) {
        return cli::handle_deployment(console_, *client_, std::move(command), output);
    }
    // Lists the resource requests as "METHOD path" in the order they were sent.
    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& r : resource_requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }

    std::unique_ptr<ElvoraClient> client_;
    MemoryConsole console_;
};

TEST_F(CliRuntimeCommandsTest, WorkspaceListPrintsTheTableOrTheRecords) {
    ASSERT_TRUE(workspace({WorkspaceCommands::List{}}).ok());
    // Columns are padded to their widest entry plus two spaces, so 'beta-long-title' sets the
    // first column's width; w2 shows 'paused' for health and '-' for its null profile.
    EXPECT_EQ(console_.out,
              "TITLE            UUID  HEALTH   PROFILE\n"
              "alpha            w1    running  default\n"
              "beta-long-title  w2    paused   -\n");
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes?kind=workspace"});

    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_workspace(json_console, *client_, WorkspaceCommands{WorkspaceCommands::List{}},
                                      OutputFormat::Json)
                    .ok());
    // ordered_json keeps the printed key order, so the check covers field order, and fields the
    // seeded record lacks, such as build_uuid, still appear.
    auto records = nlohmann::ordered_json::parse(json_console.out);
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> keys;
    for (auto& [k, v] : records[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"uuid", "id", "title", "kind", "project_uuid", "environment_uuid",
                                              "build_uuid", "created_at", "updated_at", "health", "paused", "profile",
                                              "git_branch_base", "git_branch", "enable_automations",
                                              "auto_snooze_timeout_minutes"}));
    EXPECT_EQ(records[1]["profile"], nullptr);
    // Records are indented by two spaces and each starts with its uuid.
    EXPECT_EQ(json_console.out.rfind("[\n  {\n    \"uuid\": \"w1\",\n", 0), 0u);
}

TEST_F(CliRuntimeCommandsTest, DeploymentListShowsAutomationsAndSendsTheFilters) {
    ASSERT_TRUE(deployment({DeploymentCommands::List{}}).ok());
    // AUTOMATIONS shows on or off; d2's null health and missing automations field both print '-'.
    EXPECT_EQ(console_.out,
              "TITLE    UUID  HEALTH   AUTOMATIONS\n"
              "prod     d1    running  on\n"
              "staging  d2    -        -\n");

    fake().clear_requests();
    // A title, project and environment filter each go into the query; when nothing matches, text
    // output writes "No results." to standard error.
    ASSERT_TRUE(deployment({DeploymentCommands::List{"nothing", "P", "E"}}).ok());
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes?title=nothing&kind=deployment&project=P&environment=E"});
    EXPECT_EQ(console_.err, "No results.\n");

    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_deployment(json_console, *client_, DeploymentCommands{DeploymentCommands::List{"nothing"}},
                                       OutputFormat::Json)
                    .ok());
    // In JSON an empty result is an empty array, with nothing on standard error.
    EXPECT_EQ(json_console.out, "[]\n");
    EXPECT_EQ(json_console.err, "");
}

TEST_F(CliRuntimeCommandsTest, GetPrintsTheDetailBlock) {
    ASSERT_TRUE(workspace({WorkspaceCommands::Get{"alpha", std::nullopt}}).ok());
    // Labels are padded to one width; unset fields show '-', automations show off or on, and the
    // snooze timeout is given in minutes.
    EXPECT_EQ(console_.out,
              "Title:        alpha\n"
              "UUID:         w1\n"
              "ID:           id-w1\n"
              "Kind:         workspace\n"
              "Health:       running\n"
              "Project:      p1\n"
              "Environment:  e1\n"
              "Profile:      default\n"
              "Branch:       -\n"
              "Automations:  off\n"
              "Auto-snooze:  30 min\n"
              "Build:        -\n"
              "Created:      2026-01-01T00:00:00Z\n"
              "Updated:      2026-01-02T00:00:00Z\n");
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes?title=alpha&kind=workspace"});

    // An explicit identifier is fetched as is, even when it names a deployment.
    console_.out.clear();
    fake().clear_requests();
    ASSERT_TRUE(workspace({WorkspaceCommands::Get{"ignored", "d2"}}).ok());
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes/d2"});
    EXPECT_NE(console_.out.find("Kind:         deployment\nHealth:       -\n"), std::string::npos) << console_.out;
    // Automations and Auto-snooze lines are absent for this runtime.
    EXPECT_EQ(console_.out.find("Automations:"), std::string::npos);
    EXPECT_EQ(console_.out.find("Auto-snooze:"), std::string::npos);
}

TEST_F(CliRuntimeCommandsTest, LookupFailuresAreTheClientsErrors) {
    // A title with no match comes back as the error, and nothing is printed.
    auto missing = deployment({DeploymentCommands::Get{"nope", std::nullopt}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "no deployment found with title 'nope'");
    EXPECT_EQ(console_.out, "");
}

TEST_F(CliRuntimeCommandsTest, CreateSendsTheKindsFieldsAndNamesTheResult) {
    fake().script({{"method", "POST"}, {"path", "/api/v1/workspaces"}, {"status", 201},
                   {"json", runtime_json("new-1", "fresh", "workspace")}});
    // Fields in order: title, environment, project, profile, working branch, base branch, size,
    // storage size and snooze timeout, as the body below shows with its keys sorted.
    WorkspaceCommands::Create ws{"fresh", "Dev", "Proj", "default", "main", "base", "Small", 10, 45};
    ASSERT_TRUE(workspace({ws}).ok());
    EXPECT_EQ(console_.out, "Created workspace 'fresh' (new-1)\n");
    EXPECT_EQ(last_request()["body"],
              R"({"auto_snooze_timeout_minutes":45,"base_git_branch":"base","environment":"Dev","profile_name":"default",)"
              R"("project":"Proj","size":"Small","storage_size":10,"title":"fresh","working_git_branch":"main"})");

    fake().script({{"method", "POST"}, {"path", "/api/v1/deployments"}, {"status", 201},
                   {"json", runtime_json("new-2", "fresh-d", "deployment")}});
    // Unset optional fields are left out of the body, while the false automations flag is still
    // sent.
    DeploymentCommands::Create dp{"fresh-d", "Dev", "Proj", "default", "main", std::nullopt, std::nullopt,
                                  std::nullopt, false};
    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_deployment(json_console, *client_, DeploymentCommands{dp}, OutputFormat::Json).ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/deployments");
    EXPECT_EQ(last_request()["body"],
              R"({"enable_automations":false,"environment":"Dev","profile_name":"default","project":"Proj",)"
              R"("title":"fresh-d","working_git_branch":"main"})");
    EXPECT_EQ(nlohmann::json::parse(json_console.out)["uuid"], "new-2");
}

TEST_F(CliRuntimeCommandsTest, UpdateNeedsAFieldAndReportsTheReturnedTitle) {
    // The check comes before any lookup, so even a title that does not exist gives this message.
    auto nothing = workspace({WorkspaceCommands::Update{"does-not-exist"}});
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message,
              "no fields to update — provide at least one of --title, --git-branch, --profile, --size, etc.");
    EXPECT_TRUE(api_requests().empty()) << "not even a token is fetched";

    WorkspaceCommands::Update rename{"alpha"};
    rename.title = "omega";
    ASSERT_TRUE(workspace({rename}).ok());
    // The message names the title from the response, with the uuid found by the lookup.
    EXPECT_EQ(console_.out, "Updated workspace 'omega' (w1)\n");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v1/runtimes?title=alpha&kind=workspace",
                                                 "PATCH /api/v1/runtimes/w1"}));
    EXPECT_EQ(last_request()["body"], R"({"title":"omega"})");

    fake().clear_requests();
    // With an identifier the lookup is skipped and only the changed field is sent.
    DeploymentCommands::Update automations{"ignored", "d1"};
    automations.enable_automations = false;
    ASSERT_TRUE(deployment({automations}).ok());
    EXPECT_EQ(paths(), std::vector<std::string>{"PATCH /api/v1/runtimes/d1"});
    EXPECT_EQ(last_request()["body"], R"({"enable_automations":false})");
}

TEST_F(CliRuntimeCommandsTest, PauseAndResumeNameTheReturnedRuntime) {
    ASSERT_TRUE(workspace({WorkspaceCommands::Pause{"alpha", std::nullopt}}).ok());
    ASSERT_TRUE(workspace({WorkspaceCommands::Resume{"beta-long-title", std::nullopt}}).ok());
    ASSERT_TRUE(deployment({DeploymentCommands::PauseAutomations{"prod", std::nullopt}}).ok());
    ASSERT_TRUE(deployment({DeploymentCommands::ResumeAutomations{"ignored", "d1"}}).ok());
    EXPECT_EQ(console_.out,
              "Paused workspace 'alpha'\n"
              "Resumed workspace 'beta-long-title'\n"
              "Paused automations on deployment 'prod'\n"
              "Resumed automations on deployment 'prod'\n");
    // A workspace pause or resume is a POST to ":pause" or ":resume" after the lookup, while
    // deployment automations are changed by PATCH; the title in the query is percent-encoded,
    // hyphens included. Both automation messages name 'prod', the title of the returned runtime,
    // not the title typed.
    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "GET /api/v1/runtimes?title=alpha&kind=workspace", "POST /api/v1/runtimes/w1:pause",
                           "GET /api/v1/runtimes?title=beta%2Dlong%2Dtitle&kind=workspace",
                           "POST /api/v1/runtimes/w2:resume", "GET /api/v1/runtimes?title=prod&kind=deployment",
                           "PATCH /api/v1/runtimes/d1", "PATCH /api/v1/runtimes/d1"}));

    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_workspace(json_console, *client_, WorkspaceCommands{WorkspaceCommands::Pause{"alpha"}},
                                      OutputFormat::Json)
                    .ok());
    // JSON output is the returned runtime, which now reports paused.
    EXPECT_EQ(nlohmann::json::parse(json_console.out)["paused"], true);
}

TEST_F(CliRuntimeCommandsTest, DeleteAsksOnStandardErrorAndOnlyYesDeletes) {
    struct Case {
        std::vector<LineRead> input;
        bool deleted;
    };
    using K = LineRead::Kind;
    // Only a line that trims to 'y' or 'Y' confirms; 'yes', 'N', an empty line and the end of
    // input all cancel.
    const std::vector<Case> cases = {
        {{{K::Line, "y"}}, true},       {{{K::Line, "  Y "}}, true}, {{{K::Line, "yes"}}, false},
        {{{K::Line, "N"}}, false},      {{{K::Line, ""}}, false},    {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.empty() ? "<end of input>" : ::testing::PrintToString(c.input[0].text));
        // SetUp is run again for each case to reseed the data and the client.
        SetUp();
        console_.input.assign(c.input.begin(), c.input.end());
        ASSERT_TRUE(workspace({WorkspaceCommands::Delete{"alpha", std::nullopt, false}}).ok());
        EXPECT_EQ(console_.reads, 1);
        // The prompt goes to standard error with no newline; a refusal adds "Cancelled." after it.
        EXPECT_EQ(console_.err, std::string("Delete workspace 'alpha'? [y/N] ") + (c.deleted ? "" : "Cancelled.\n"));
        EXPECT_EQ(console_.out, c.deleted ? "Deleted workspace 'alpha'\n" : "");
        std::vector<std::string> expected{"GET /api/v1/runtimes?title=alpha&kind=workspace"};
        if (c.deleted) expected.push_back("DELETE /api/v1/runtimes/w1");
        EXPECT_EQ(paths(), expected);
        // A fresh console so reads, output and input start empty for the next case.
        console_ = MemoryConsole();
    }
}

TEST_F(CliRuntimeCommandsTest, AFailedOrInterruptedConfirmationDeletesNothing) {
    // A failed read gives its reason back as the error, and no DELETE is sent.
    for (const char* reason : {"Interrupted system call (os error 4)", "Input/output error (os error 5)"}) {
        SCOPED_TRACE(reason);
        SetUp();
        console_.input.push_back({LineRead::Kind::Failed, reason});
        auto status = workspace({WorkspaceCommands::Delete{"alpha", std::nullopt, false}});
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, reason);
        EXPECT_EQ(console_.err, "Delete workspace 'alpha'? [y/N] ");
        EXPECT_EQ(console_.out, "");
        EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/runtimes?title=alpha&kind=workspace"});
        console_ = MemoryConsole();
    }
}

TEST_F(CliRuntimeCommandsTest, DeleteVariants) {
    // --yes asks nothing; --uuid skips the lookup and the messages keep the title as typed.
    ASSERT_TRUE(deployment({DeploymentCommands::Delete{"typed-name", "d2", true}}).ok());
    EXPECT_EQ(console_.reads, 0);
    EXPECT_EQ(console_.err, "");
    EXPECT_EQ(console_.out, "Deleted deployment 'typed-name'\n");
    EXPECT_EQ(paths(), std::vector<std::string>{"DELETE /api/v1/runtimes/d2"});

    // JSON still asks unless --yes, and prints the resolved identifier.
    MemoryConsole json_console;
    // The console is given 'y' as the answer to the prompt.
    json_console.answer("y");
    ASSERT_TRUE(cli::handle_workspace(json_console, *client_,
                                      WorkspaceCommands{WorkspaceCommands::Delete{"alpha", std::nullopt, false}},
                                      OutputFormat::Json)
                    .ok());
    EXPECT_EQ(json_console.err, "Delete workspace 'alpha'? [y/N] ");
    // JSON reports the deleted runtime's identifier, w1, not its title.
    EXPECT_EQ(json_console.out, "{\n  \"deleted\": \"w1\"\n}\n");

    // An unknown title fails before anything is asked.
    MemoryConsole unknown;
    auto missing = cli::handle_deployment(unknown, *client_,
                                          DeploymentCommands{DeploymentCommands::Delete{"nope", std::nullopt, false}},
                                          OutputFormat::Text);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "no deployment found with title 'nope'");
    EXPECT_EQ(unknown.reads, 0);
    EXPECT_EQ(unknown.err, "");
}

TEST_F(CliRuntimeCommandsTest, ServerTextIsMendedInTextButExactInJson) {
    // The seeded id, title and health each contain control characters, the health a two-byte C1
    // one.
    fake().set_data({{"runtimes", json::array({runtime_json("w\x1b", "evil\x1b]2;x\x07", "workspace",
                                                            {{"health", "ok\xC2\x9B"}})})}});
    ASSERT_TRUE(workspace({WorkspaceCommands::List{}}).ok());
    // In text each control character becomes FFFD and the text around it stays.
    EXPECT_EQ(console_.out.find('\x1b'), std::string::npos);
    EXPECT_NE(console_.out.find("evil\xEF\xBF\xBD]2;x\xEF\xBF\xBD"), std::string::npos) << console_.out;
    EXPECT_EQ(console_.out.find("\xC2\x9B"), std::string::npos);

    // The identifier with its control character is used as given to reach the runtime, and the
    // message shows the mended title.
    ASSERT_TRUE(workspace({WorkspaceCommands::Pause{"x", "w\x1b"}}).ok());
    EXPECT_NE(console_.out.find("Paused workspace 'evil\xEF\xBF\xBD]2;x\xEF\xBF\xBD'\n"), std::string::npos);

    MemoryConsole json_console;
    ASSERT_TRUE(cli::handle_workspace(json_console, *client_, WorkspaceCommands{WorkspaceCommands::List{}},
                                      OutputFormat::Json)
                    .ok());
    EXPECT_NE(json_console.out.find(R"("title": "evil\u001b]2;x\u0007")"), std::string::npos) << json_console.out;
    EXPECT_NE(json_console.out.find("\"health\": \"ok\xC2\x9B\""), std::string::npos);
}

TEST_F(CliRuntimeCommandsTest, GroupAloneShowsItsHelpWithoutARequest) {
    // With no subcommand each handler prints its group's help, in JSON mode as well, and sends no
    // request.
    ASSERT_TRUE(cli::handle_workspace(console_, *client_, std::nullopt, OutputFormat::Text).ok());
    EXPECT_EQ(console_.out.rfind("Manage workspaces\n\nUsage: elvora-tools workspace [OPTIONS] [COMMAND]\n", 0), 0u);
    ASSERT_TRUE(cli::handle_deployment(console_, *client_, std::nullopt, OutputFormat::Json).ok());
    EXPECT_NE(console_.out.find("Manage deployments\n\nUsage: elvora-tools deployment"), std::string::npos);
    EXPECT_TRUE(api_requests().empty());
}

}  // namespace
}  // namespace elvora::testing
