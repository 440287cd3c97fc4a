// The entry: configuration before the handler, stubs, exits and output failures.

#include <cstdlib>

#include "cli/entry.hpp"
#include "cli_console.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

using cli::CliError;
using cli::ExitRequest;
using cli::RunOutcome;

// Runs cli::run end to end against the fake instance and checks its outcome: monostate on success,
// CliError with a message, or ExitRequest with a status. CliRunTest clears the three settings
// variables in SetUp and puts back the saved values in TearDown, so no test picks up configuration
// from the environment; configured() passes the settings as options instead. The tests cover
// configuration resolved before a group prints its help, commands that need none, stubbed
// commands, parser exits and failed writes on either stream.
const char* const SETTINGS[] = {"ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"};

class CliRunTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        for (const char* name : SETTINGS) {
            // Values are saved before unsetting, so TearDown can restore what the process had.
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // Variables a test set are removed first and only the saved ones come back, so a setting
        // absent before stays absent.
        for (const char* name : SETTINGS) unsetenv(name);
        for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

    // The command line with the test account's settings as options.
    std::vector<std::string> configured(std::vector<std::string> words) const {
        json account = test_account();
        // The first word takes the place of the program name.
        std::vector<std::string> argv{"elvora-tools",
                                      "--service-account-id", account["service_account_id"],
                                      "--service-account-key", account["service_account_key"],
                                      "--instance-api-url", fake().url()};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }
    RunOutcome run(const std::vector<std::string>& argv) { return cli::run(argv, console_); }
    // Gives "<no error>" for success or an exit request, so a failing assertion still prints
    // something readable.
    static std::string error_of(const RunOutcome& outcome) {
        auto* error = std::get_if<CliError>(&outcome);
        return error ? error->message : "<no error>";
    }

    MemoryConsole console_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CliRunTest, ResourceCommandsRunWithOptionsOrTheEnvironment) {
    RunOutcome listed = run(configured({"environment", "list"}));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(listed)) << error_of(listed);
    // rfind from position 0 only matches at index 0, so this is a prefix test.
    EXPECT_EQ(console_.out.rfind("TITLE", 0), 0u);
    EXPECT_NE(console_.out.find("Production"), std::string::npos);

    json account = test_account();
    // The same account, given this time through the environment instead of options.
    setenv("ELVORA_SERVICE_ACCOUNT_ID", account["service_account_id"].get<std::string>().c_str(), 1);
    setenv("ELVORA_SERVICE_ACCOUNT_KEY", account["service_account_key"].get<std::string>().c_str(), 1);
    setenv("ELVORA_INSTANCE_API_URL", fake().url().c_str(), 1);
    MemoryConsole json_console;
    RunOutcome from_env = cli::run({"elvora-tools", "project", "get", "Customer Analytics", "-o", "json"}, json_console);
    ASSERT_TRUE(std::holds_alternative<std::monostate>(from_env)) << error_of(from_env);
    EXPECT_EQ(nlohmann::json::parse(json_console.out)["title"], "Customer Analytics");
}

TEST_F(CliRunTest, ConfigurationIsResolvedBeforeAGroupShowsItsHelp) {
    RunOutcome bare = run({"elvora-tools", "workspace"});
    // The expected error is whatever Config reports with no overrides, so the test follows its
    // wording instead of copying it.
    auto expected = Config::with_overrides(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(expected.ok());
    EXPECT_EQ(error_of(bare), expected.error().message());
    EXPECT_EQ(error_of(bare).rfind("service_account_id is required, set ELVORA_SERVICE_ACCOUNT_ID", 0), 0u);
    EXPECT_EQ(console_.out, "");

    // An empty option counts as absent.
    RunOutcome empty = run({"elvora-tools", "--service-account-id", "", "flow"});
    EXPECT_EQ(error_of(empty), expected.error().message());

    RunOutcome with_config = run(configured({"flow"}));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(with_config)) << error_of(with_config);
    // With configuration present, the bare group prints its help and no API request is made.
    EXPECT_EQ(console_.out.rfind("Manage flows and flow runs\n\nUsage: elvora-tools flow", 0), 0u);
    EXPECT_TRUE(api_requests().empty());

    // A key that is not base64 fails when the configuration is resolved, before the command runs.
    RunOutcome bad_key = run({"elvora-tools", "--service-account-id", "a", "--service-account-key", "not base64!",
                              "--instance-api-url", fake().url(), "project", "list"});
    EXPECT_EQ(error_of(bad_key), "failed to decode service account key from base64");
}

TEST_F(CliRunTest, CommandsThatNeedNoConfiguration) {
    RunOutcome nothing = run({"elvora-tools"});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(nothing));
    EXPECT_EQ(console_.out.rfind("CLI for the Elvora Instance web API\n\nUsage: elvora-tools [OPTIONS] [COMMAND]\n", 0),
              0u);
    EXPECT_EQ(console_.err, "");

    console_.out.clear();
    RunOutcome skill = run({"elvora-tools", "skill"});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(skill));
    EXPECT_EQ(console_.out.rfind("Manage skills\n\nUsage: elvora-tools skill [OPTIONS] [COMMAND]\n", 0), 0u);
}

TEST_F(CliRunTest, CommandsOfLaterWorkAreStubbed) {
    EXPECT_EQ(error_of(run({"elvora-tools", "mcp"})), "not available yet");
    // Skill installation needs no configuration; its own failures come back as the outermost message.
    EXPECT_EQ(error_of(run({"elvora-tools", "skill", "install", "--target", "/proc/x"})),
              "failed to create directory /proc/x/elvora-tools-cli");
    // The assistant group resolves its configuration first, like every resource group.
    EXPECT_NE(error_of(run({"elvora-tools", "ivra"})).find("service_account_id is required"), std::string::npos);
    EXPECT_EQ(console_.out, "");
    // With configuration, the provider list under ivra prints a table starting with NAME.
    RunOutcome providers = run(configured({"ivra", "provider", "list"}));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(providers)) << error_of(providers);
    EXPECT_EQ(console_.out.rfind("NAME ", 0), 0u);
}

TEST_F(CliRunTest, ParserExitsCarryTheirStatusAndStream) {
    // --version prints the version and ends as an exit request with status 0, not as a plain
    // success.
    RunOutcome version = run({"elvora-tools", "--version"});
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(version));
    EXPECT_EQ(std::get<ExitRequest>(version).status, 0);
    EXPECT_EQ(console_.out, "elvora-tools 1.5.0\n");

    // An unknown subcommand is a parser error: status 2, with the message on standard error.
    RunOutcome invalid = run({"elvora-tools", "workspace", "frobnicate"});
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(invalid));
    EXPECT_EQ(std::get<ExitRequest>(invalid).status, 2);
    EXPECT_EQ(console_.err.rfind("error: ", 0), 0u);

    // The process ends anyway, so a failed write of help keeps the status.
    MemoryConsole broken;
    broken.broken = cli::Stream::Out;
    RunOutcome help = cli::run({"elvora-tools", "-h"}, broken);
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(help));
    EXPECT_EQ(std::get<ExitRequest>(help).status, 0);
}

TEST_F(CliRunTest, AFailedWriteEndsTheCommandWithItsMessage) {
    console_.broken = cli::Stream::Out;
    // The message names the stream and carries the system error text.
    EXPECT_EQ(error_of(run(configured({"environment", "list"}))), "failed printing to stdout: Broken pipe (os error 32)");
    // Even the top-level help, which needs no configuration, reports the failed write.
    EXPECT_EQ(error_of(run({"elvora-tools"})), "failed printing to stdout: Broken pipe (os error 32)");

    // The empty notice goes to standard error, so only that stream's failure counts.
    fake().set_data({{"environments", json::array()}});
    console_.broken = cli::Stream::Err;
    // An empty list writes nothing to standard output, so the broken standard error is what fails.
    EXPECT_EQ(error_of(run(configured({"environment", "list"}))), "failed printing to stderr: Broken pipe (os error 32)");
}

// The caller gets the exact message; the console script neutralises it when printing.
TEST_F(CliRunTest, ErrorMessagesAreHandedOnExactly) {
    // The scripted 500 response's detail holds control characters and a newline, and the returned
    // error keeps both byte for byte.
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"status", 500},
                   {"json", {{"detail", "boom\x1b[2J\nnext"}}}});
    EXPECT_EQ(error_of(run(configured({"environment", "list"}))), "API error (HTTP 500): boom\x1b[2J\nnext");
}

}  // namespace
}  // namespace elvora::testing
