// The command grammar: records, exit statuses, value checks, relations and help texts.

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cli/entry.hpp"

namespace elvora::cli {
namespace {

using Words = std::vector<std::string>;

// parse_command_line expects the program name as its first word, the way argv arrives. The name
// matters because usage lines show it, reduced to its last path part: "/opt/bin/et" shows as "et".
std::variant<CliParser, ParseExit> parse(Words words, std::string program = "elvora-tools") {
    words.insert(words.begin(), std::move(program));
    return parse_command_line(words);
}

// Expects a successful parse. On an early exit it records a failure with the status and text, then
// returns an empty CliParser so the caller can go on. That is why callers test HasFailure before
// reading the result.
CliParser parsed(const Words& words) {
    auto outcome = parse(words);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        ADD_FAILURE() << "exit " << exit->status << " for:\n" << exit->text;
        return {};
    }
    return std::move(std::get<CliParser>(outcome));
}

// The counterpart of parsed: it returns the exit a command line should end in. When the line
// parses instead, it records a failure and returns a default ParseExit.
ParseExit exited(const Words& words) {
    auto outcome = parse(words);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
    ADD_FAILURE() << "parsed, expected an exit";
    return {};
}

// The group record of the parsed command; throws (failing the test) on another command.
template <class Group, class Command>
const Group& group_of(const CliParser& cli) {
    // value() throws std::bad_optional_access when no command was parsed at all. A null get_if
    // means another command was parsed, and an empty command member means the group was named
    // without a subcommand.
    auto* command = std::get_if<Command>(&cli.subcommand.value().variant);
    if (command == nullptr || !command->command) throw std::runtime_error("wrong command or no record");
    return *command->command;
}

template <class V, class Group>
const V& variant_of(const Group& group) {
    // Picks the expected subcommand record out of a group. It throws on any other alternative, so
    // a wrong parse fails the test instead of reading the wrong record.
    const V* v = std::get_if<V>(&group.variant);
    if (v == nullptr) throw std::runtime_error("wrong subcommand");
    return *v;
}

// Sets or removes one environment variable for the life of the object, then restores it
// afterwards. If the variable was unset before, it is removed again. A null value removes the
// variable.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, since the pointer that getenv returns may not survive
        // the setenv that follows.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Each case checks the record a command line yields.
struct RecordCase {
    Words words;
    // Runs against the parsed record. It may capture the shared `none` to compare absent
    // optionals.
    std::function<void(CliParser&)> check;
};

// Each case gives a command line and checks the record it yields. A line that fails to parse
// reports its exit text instead.
TEST(CliGrammarTest, CommandLinesYieldTheirRecords) {
    using W = WorkspaceCommands;
    using D = DeploymentCommands;
    using F = FlowCommands;
    const std::optional<std::string> none;
    // The word lists leave out the program name, which parse adds. An empty list yields no
    // subcommand and the text output default.
    const std::vector<RecordCase> cases = {
        {{}, [](CliParser& c) { EXPECT_FALSE(c.subcommand); EXPECT_EQ(c.output, OutputFormat::Text); }},
        {{"workspace", "list"},
         [&](CliParser& c) {
             // A list with no filters leaves every filter absent rather than empty.
             auto v = variant_of<W::List>(group_of<W, Commands::Workspace>(c));
             EXPECT_EQ(v.title, none);
             EXPECT_EQ(v.project, none);
             EXPECT_EQ(v.environment, none);
         }},
        {{"workspace", "get", "my-ws", "--uuid", "U"},
         [](CliParser& c) {
             auto v = variant_of<W::Get>(group_of<W, Commands::Workspace>(c));
             EXPECT_EQ(v.title, "my-ws");
             EXPECT_EQ(v.uuid, "U");
         }},
        {{"workspace", "delete", "my-ws"},
         [](CliParser& c) { EXPECT_FALSE(variant_of<W::Delete>(group_of<W, Commands::Workspace>(c)).yes); }},
        {{"workspace", "delete", "--yes", "my-ws"},
         [](CliParser& c) { EXPECT_TRUE(variant_of<W::Delete>(group_of<W, Commands::Workspace>(c)).yes); }},
        {{"workspace", "create", "--title", "t", "--environment", "e", "--project", "p", "--profile", "d",
          "--git-branch", "main"},
         [&](CliParser& c) {
             auto v = variant_of<W::Create>(group_of<W, Commands::Workspace>(c));
             // The five required values are joined so that one comparison checks them all:
             // "t"+"e"+"p"+"d"+"main".
             EXPECT_EQ(v.title + v.environment + v.project + v.profile + v.git_branch, "tepdmain");
             EXPECT_EQ(v.git_branch_base, none);
             EXPECT_EQ(v.size, none);
             // Unset numeric options stay empty optionals, which is distinct from 0.
             EXPECT_FALSE(v.storage_size);
             EXPECT_FALSE(v.auto_snooze_timeout_minutes);
         }},
        {{"workspace", "update", "T", "--storage-size", "0", "--auto-snooze-timeout-minutes", "4294967295"},
         [](CliParser& c) {
             auto v = variant_of<W::Update>(group_of<W, Commands::Workspace>(c));
             EXPECT_EQ(v.current_title, "T");
             // "0" is kept as a real 0. 4294967295 is the largest value a 32-bit unsigned holds;
             // one more is refused in the strictness test below.
             EXPECT_EQ(v.storage_size, 0u);
             EXPECT_EQ(v.auto_snooze_timeout_minutes, 4294967295u);
         }},
        {{"deployment", "create", "--title", "t", "--environment", "e", "--project", "p", "--profile", "d",
          "--git-branch", "m", "--enable-automations", "false"},
         [](CliParser& c) {
             // The boolean option takes its value from the next word here, and after "=" in the
             // next case.
             EXPECT_EQ(variant_of<D::Create>(group_of<D, Commands::Deployment>(c)).enable_automations, false);
         }},
        {{"deployment", "update", "prod", "--enable-automations=true"},
         [](CliParser& c) {
             EXPECT_EQ(variant_of<D::Update>(group_of<D, Commands::Deployment>(c)).enable_automations, true);
         }},
        {{"deployment", "update", "prod"},
         [&](CliParser& c) {
             auto v = variant_of<D::Update>(group_of<D, Commands::Deployment>(c));
             EXPECT_EQ(v.current_title, "prod");
             // Leaving the option out gives no value at all, so an update need not touch the
             // setting.
             EXPECT_FALSE(v.enable_automations);
             EXPECT_EQ(v.title, none);
         }},
        {{"deployment", "pause-automations", "--", "-odd"},
         [](CliParser& c) {
             // After "--", a word starting with a dash is taken as the positional title.
             EXPECT_EQ(variant_of<D::PauseAutomations>(group_of<D, Commands::Deployment>(c)).title, "-odd");
         }},
        {{"workspace"},
         [](CliParser& c) { EXPECT_FALSE(std::get<Commands::Workspace>(c.subcommand->variant).command); }},
        {{"flow", "list-runs", "--workspace", "my-ws", "-f", "sales", "--offset", "+20", "--limit", "0",
          "--status", "nonsense", "--since", "yesterday"},
         [](CliParser& c) {
             // "+20" reads as 20 and a limit of 0 is allowed. Status and since are kept as free
             // text, with no check of their content.
             auto v = variant_of<F::ListRuns>(group_of<F, Commands::Flow>(c));
             EXPECT_EQ(v.workspace, "my-ws");
             EXPECT_EQ(v.flow, "sales");
             EXPECT_EQ(v.offset, 20u);
             EXPECT_EQ(v.limit, 0u);
             EXPECT_EQ(v.status, "nonsense");
             EXPECT_EQ(v.since, "yesterday");
             EXPECT_FALSE(v.until);
         }},
        {{"flow", "run", "sales", "--deployment", "prod", "--resume"},
         [&](CliParser& c) {
             auto v = variant_of<F::Run>(group_of<F, Commands::Flow>(c));
             EXPECT_EQ(v.flow, "sales");
             EXPECT_EQ(v.deployment, "prod");
             // --resume is a flag and takes no value.
             EXPECT_TRUE(v.resume);
             EXPECT_EQ(v.spec, none);
         }},
        {{"flow", "get-run", "fr-abc123", "--workspace", "my-ws"},
         [](CliParser& c) { EXPECT_EQ(variant_of<F::GetRun>(group_of<F, Commands::Flow>(c)).name, "fr-abc123"); }},
        {{"flow", "list", "--uuid", "U", "-o", "json"},
         [&](CliParser& c) {
             auto v = variant_of<F::List>(group_of<F, Commands::Flow>(c));
             EXPECT_EQ(v.uuid, "U");
             EXPECT_EQ(v.workspace, none);
             // The global output option is accepted after the subcommand's own options.
             EXPECT_EQ(c.output, OutputFormat::Json);
         }},
        {{"environment", "get", "Production", "--output=json"},
         [](CliParser& c) {
             EXPECT_EQ(variant_of<EnvironmentCommands::Get>(
                           group_of<EnvironmentCommands, Commands::Environment>(c)).title,
                       "Production");
             EXPECT_EQ(c.output, OutputFormat::Json);
         }},
        {{"project", "list"},
         [](CliParser& c) {
             auto g = group_of<ProjectCommands, Commands::Project>(c);
             EXPECT_TRUE(std::holds_alternative<ProjectCommands::List>(g.variant));
         }},
        {{"profile", "list", "--project", "P", "--git-branch", "main", "--uuid", "U"},
         [](CliParser& c) {
             // The grammar accepts --uuid together with --project and --git-branch; the flow
             // command tests show that the uuid then wins.
             auto v = variant_of<ProfileCommands::List>(group_of<ProfileCommands, Commands::Profile>(c));
             EXPECT_EQ(v.project, "P");
             EXPECT_EQ(v.branch, "main");
             EXPECT_EQ(v.uuid, "U");
         }},
        {{"profile", "list", "--git-branch", "B"},
         [](CliParser& c) {
             // --git-branch alone parses. Refusing it without a runtime or project is left to the
             // profile command.
             EXPECT_EQ(variant_of<ProfileCommands::List>(group_of<ProfileCommands, Commands::Profile>(c)).branch, "B");
         }},
        {{"mcp"},
         [](CliParser& c) {
             auto m = std::get<Commands::Mcp>(c.subcommand->variant);
             EXPECT_FALSE(m.http);
             // Without --http, the bind address still holds its default.
             EXPECT_EQ(m.bind, "127.0.0.1:8000");
         }},
        {{"mcp", "--http", "--bind", "0.0.0.0:9000"},
         [](CliParser& c) {
             auto m = std::get<Commands::Mcp>(c.subcommand->variant);
             EXPECT_TRUE(m.http);
             // --bind is accepted once --http is given; without --http it is refused in the error
             // cases below.
             EXPECT_EQ(m.bind, "0.0.0.0:9000");
         }},
        {{"skill", "install", "--target", "./x", "--python", "--all"},
         [](CliParser& c) {
             auto v = variant_of<SkillCommands::Install>(group_of<SkillCommands, Commands::Skill>(c));
             EXPECT_EQ(v.target, "./x");
             EXPECT_TRUE(v.python && v.all);
             // Only the flags given are set, so --all does not turn the language flags on.
             EXPECT_FALSE(v.cli || v.javascript || v.rust || v.mcp);
         }},
        {{"ivra", "conversation", "list", "--limit", "10"},
         [](CliParser& c) {
             auto i = group_of<IvraCommands, Commands::Ivra>(c);
             auto list = variant_of<ConversationCommands::List>(*variant_of<IvraCommands::Conversation>(i).command);
             // An omitted offset defaults to 0, not to an empty optional.
             EXPECT_EQ(list.limit, 10u);
             EXPECT_EQ(list.offset, 0u);
         }},
        {{"ivra", "conversation", "get", "X", "--id"},
         [](CliParser& c) {
             auto i = group_of<IvraCommands, Commands::Ivra>(c);
             auto get = variant_of<ConversationCommands::Get>(*variant_of<IvraCommands::Conversation>(i).command);
             EXPECT_EQ(get.title_or_id, "X");
             // --id is set as a flag without a value, while the word stays in title_or_id.
             EXPECT_TRUE(get.id);
         }},
        {{"ivra", "run", "hi", "--model", "M", "--thread", "T"},
         [&](CliParser& c) {
             auto run = variant_of<IvraCommands::Run>(group_of<IvraCommands, Commands::Ivra>(c));
             EXPECT_EQ(run.prompt, "hi");
             EXPECT_EQ(run.model, "M");
             EXPECT_EQ(run.thread, "T");
             // A model without a provider is allowed. The reverse is an error below.
             EXPECT_EQ(run.provider, none);
         }},
        {{"ivra", "model"},
         [](CliParser& c) {
             // The model group named alone parses, with no subcommand record.
             EXPECT_FALSE(variant_of<IvraCommands::Model>(group_of<IvraCommands, Commands::Ivra>(c)).command);
         }},
        {{"ivra"}, [](CliParser& c) { EXPECT_FALSE(std::get<Commands::Ivra>(c.subcommand->variant).command); }},
        {{"--service-account-id", "", "signup"},
         [](CliParser& c) {
             // An empty string given on the command line is kept as a value, not treated as
             // absent.
             EXPECT_EQ(c.service_account_id, "");
             EXPECT_TRUE(std::holds_alternative<Commands::Signup>(c.subcommand->variant));
         }},
    };
    // With the variable removed, no service account id can come from the environment and blur the
    // cases that check it.
    ScopedEnv id("ELVORA_SERVICE_ACCOUNT_ID", nullptr);
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        CliParser cli = parsed(c.words);
        // HasFailure covers the whole test. Once any failure is recorded, whether by a parse or by
        // a check, the checks of every later case are skipped, and only parse failures are
        // reported after that.
        if (!::testing::Test::HasFailure()) c.check(cli);
    }
}

// What ends the run before any command: the stream, the status and a telling piece of the text.
// An equals sign always carries the value, even an empty one; words after "--"
// are values or errors, never options.
TEST(CliGrammarTest, EqualsSignsAndTheEndOfOptions) {
    using W = WorkspaceCommands;
    // "--title=" yields an empty title, not an absent one.
    auto empty_title = variant_of<W::List>(group_of<W, Commands::Workspace>(parsed({"workspace", "list", "--title="})));
    EXPECT_EQ(empty_title.title, std::optional<std::string>(""));
    auto with_equals = variant_of<W::List>(
        group_of<W, Commands::Workspace>(parsed({"workspace", "list", "--project=a=b", "--environment", "e"})));
    EXPECT_EQ(with_equals.project, std::optional<std::string>("a=b"));
    EXPECT_EQ(parsed({"--service-account-id=", "workspace", "list"}).service_account_id, std::optional<std::string>(""));

    // "--" ends the options, so "-x" becomes the prompt.
    CliParser prompt_after_end = parsed({"ivra", "run", "--", "-x"});
    EXPECT_EQ(variant_of<IvraCommands::Run>(group_of<IvraCommands, Commands::Ivra>(prompt_after_end)).prompt, "-x");

    // Each of these lines ends with an unexpected argument. "alice" cannot be the value of a
    // --title that already got one through "=". A "--" before the subcommand leaves "workspace" a
    // mere value at the root. "-o json" after "--" are values that list does not take.
    for (const Words& words : {Words{"workspace", "list", "--title=", "alice"}, Words{"--", "workspace", "list"},
                               Words{"workspace", "list", "--", "-o", "json"}}) {
        ParseExit exit = exited(words);
        EXPECT_EQ(exit.status, 2) << exit.text;
        EXPECT_EQ(exit.stream, Stream::Err);
        EXPECT_NE(exit.text.find("not expected"), std::string::npos) << exit.text;
    }
}

// Help and version end the run with status 0 on the output stream. Help forced by an incomplete
// command, and every parse error, end it with status 2 on the error stream.
TEST(CliGrammarTest, HelpVersionAndErrorsEndTheRun) {
    struct Case {
        Words words;
        int status;
        Stream stream;
        std::string expected;  // a prefix of the text when it starts with "^", else a part
    };
    // A -h on the line wins over anything else, including the conflicting --workspace and
    // --deployment in the run case.
    const std::vector<Case> cases = {
        {{"--version"}, 0, Stream::Out, "^elvora-tools 1.5.0\n"},
        {{"-V"}, 0, Stream::Out, "^elvora-tools 1.5.0\n"},
        {{"-h"}, 0, Stream::Out, "^CLI for the Elvora Instance web API\n\nUsage: elvora-tools [OPTIONS] [COMMAND]\n"},
        {{"workspace", "create", "--help"}, 0, Stream::Out, "^Create a new workspace.\n"},
        {{"flow", "run", "-h", "--workspace", "a", "--deployment", "b"}, 0, Stream::Out, "^Run a flow\n"},
        {{"help", "flow", "list-runs"}, 0, Stream::Out, "^List flow runs\n"},
        {{"environment", "help", "get"}, 0, Stream::Out, "^Get an environment by title\n"},
        // Commands that show their help when given nothing at all.
        {{"environment", "get"}, 2, Stream::Err, "^Get an environment by title\n\nUsage:"},
        {{"project", "get"}, 2, Stream::Err, "^Get a project by title\n"},
        {{"profile", "list"}, 2, Stream::Err, "^List available profiles\n"},
        {{"skill", "install"}, 2, Stream::Err, "^Install elvora-tools skill(s)\n"},
        {{"workspace", "get"}, 2, Stream::Err, "^Get a workspace by title\n"},
        {{"deployment", "resume-automations"}, 2, Stream::Err, "^Resume automations on a deployment\n"},
        {{"flow", "list"}, 2, Stream::Err, "^List flows\n"},
        {{"ivra", "run"}, 2, Stream::Err, "^Send a message to Ivra\n"},
        {{"ivra", "conversation", "get"}, 2, Stream::Err, "^Get a conversation by title or ID\n"},
        // Parse errors.
        {{"workspace", "bogus"}, 2, Stream::Err, "^error: The following argument was not expected: bogus\n"},
        {{"workspace", "get", "--uuid", "U"}, 2, Stream::Err, "required arguments were not provided:\n  <TITLE>"},
        {{"workspace", "list", "get"}, 2, Stream::Err, "not expected: get"},
        {{"workspace", "pause-automations", "x"}, 2, Stream::Err, "not expected: pause-automations x"},
        {{"deployment", "pause", "x"}, 2, Stream::Err, "not expected: pause x"},
        {{"deployment", "update", "p", "--auto-snooze-timeout-minutes", "5"}, 2, Stream::Err,
         "not expected: --auto-snooze-timeout-minutes 5"},
        {{"workspace", "create", "--title", "t", "--environment", "e", "--project", "p", "--profile", "d"}, 2,
         Stream::Err, "not provided:\n  --git-branch <GIT_BRANCH>\n"},
        {{"flow", "run", "sales"}, 2, Stream::Err,
         "not provided:\n  <--workspace <WORKSPACE>|--deployment <DEPLOYMENT>|--uuid <UUID>>\n"},
        {{"flow", "run", "--workspace", "w"}, 2, Stream::Err, "not provided:\n  <FLOW>\n"},
        {{"flow", "list", "--workspace", "a", "--deployment", "b"}, 2, Stream::Err,
         "the argument '--workspace <WORKSPACE>' cannot be used with '--deployment <DEPLOYMENT>'"},
        {{"flow", "get-run", "n", "--uuid", "u", "--deployment", "b"}, 2, Stream::Err, "cannot be used with"},
        {{"-o", "JSON", "workspace"}, 2, Stream::Err, "invalid value 'JSON' [possible values: text, json]"},
        {{"profile", "list", "--workspace", "a", "--deployment", "b"}, 2, Stream::Err,
         "the argument '--workspace <WORKSPACE>' cannot be used with '--deployment <DEPLOYMENT>'"},
        {{"profile", "list", "--project", "P"}, 2, Stream::Err, "not provided:\n  --git-branch <BRANCH>\n"},
        {{"mcp", "--bind", "0.0.0.0:1"}, 2, Stream::Err, "not provided:\n  --http\n"},
        {{"ivra", "run", "hi", "--provider", "P"}, 2, Stream::Err, "not provided:\n  --model <MODEL>\n"},
        {{"ivra", "run", "--workspace", "W"}, 2, Stream::Err, "not provided:\n  <PROMPT>\n"},
        {{"ivra", "run", "hi", "--resume", "--conversation", "C"}, 2, Stream::Err, "cannot be used with"},
        {{"ivra", "run", "hi", "--thread", "T", "--resume"}, 2, Stream::Err,
         "the argument '--resume' cannot be used with '--thread <THREAD>'"},
        {{"ivra", "tui", "--resume", "--conversation", "C"}, 2, Stream::Err, "cannot be used with"},
        {{"ivra", "tui", "--thread", "T"}, 2, Stream::Err, "not expected: --thread T"},
        {{"ivra", "conversation", "list", "--offset", "-1"}, 2, Stream::Err, "invalid value '-1'"},
        {{"signup", "extra"}, 2, Stream::Err, "not expected: extra"},
        {{"workspace", "-V"}, 2, Stream::Err, "not expected: -V"},
        {{"help", "bogus"}, 2, Stream::Err, "unrecognized subcommand 'bogus'"},
        {{"workspace", "delete", "t", "--yes=false"}, 2, Stream::Err, "^error: "},
        {{"workspace", "list", "--title", "a", "--title", "b"}, 2, Stream::Err, "^error: --title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        ParseExit exit = exited(c.words);
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.stream, c.stream);
        // For a "^" case, the first size-1 characters of the text are compared with the expected
        // text minus its caret.
        if (c.expected.front() == '^') {
            EXPECT_EQ(exit.text.substr(0, c.expected.size() - 1), c.expected.substr(1)) << exit.text;
        } else {
            EXPECT_NE(exit.text.find(c.expected), std::string::npos) << exit.text;
        }
        // Only the three cases written as "^error" must also carry the closing hint.
        if (c.status == 2 && c.expected.rfind("^error", 0) == 0)
            EXPECT_NE(exit.text.find("\n\nFor more information, try '--help'.\n"), std::string::npos);
    }
}

// Every parse error names the argument the way usage lines do, then says what is wrong.
TEST(CliGrammarTest, ParseErrorsReadAlike) {
    // Each message names the argument as usage writes it, such as "--title <TITLE>" or "<TITLE>",
    // then says what is wrong. A following word that looks like an option is never taken as the
    // missing value.
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"workspace", "list", "--title"}, "--title <TITLE>: a value is required but none was supplied"},
        {{"workspace", "list", "--title", "--project", "p"},
         "--title <TITLE>: a value is required but none was supplied"},
        {{"--service-account-key"}, "--service-account-key <SERVICE_ACCOUNT_KEY>: a value is required but none was supplied"},
        {{"workspace", "list", "--title", "a", "--title=b"}, "--title <TITLE>: given more than once"},
        {{"workspace", "delete", "t", "--yes=false"}, "--yes: takes no value, but 'false' was given"},
        {{"-o", "JSON", "workspace"}, "--output <OUTPUT>: invalid value 'JSON' [possible values: text, json]"},
        {{"ivra", "conversation", "list", "--offset", "-1"},
         "--offset <OFFSET>: invalid value '-1': invalid digit found in string"},
        {{"workspace", "get", "\xff"}, "<TITLE>: invalid UTF-8 was detected"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(words));
        ParseExit exit = exited(words);
        EXPECT_EQ(exit.status, 2);
        // Only the first line is compared. The usage and the hint follow on later lines.
        EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), "error: " + message);
    }
}

TEST(CliGrammarTest, ParseErrorsCarryTheUsageOfTheirCommand) {
    // A parse error prints its message, a blank line, the usage of the subcommand where it
    // happened (not the root's), another blank line and the hint to try --help.
    ParseExit exit = exited({"workspace", "get", "a", "b"});
    EXPECT_EQ(exit.text,
              "error: The following argument was not expected: b\n\n"
              "Usage: elvora-tools workspace get [OPTIONS] <TITLE>\n\n"
              "For more information, try '--help'.\n");

    // Usage names the program by the last part of the path it was run as.
    auto named = parse({"workspace", "get"}, "/opt/bin/et");
    EXPECT_NE(std::get<ParseExit>(named).text.find("Usage: et workspace get [OPTIONS] <TITLE>\n"), std::string::npos);
}

TEST(CliGrammarTest, UnsignedIntegersAndBooleansAreStrict) {
    struct Case {
        std::string option;  // the subcommand line up to the option
        std::string value;
        bool accepted;
    };
    // Accepted numbers are decimal digits with at most one leading "+", and leading zeros are
    // allowed. A lone sign, a space, a second sign, a fraction, hex, an exponent or a unit suffix
    // is refused. --storage-size stops at 4294967295 and --limit at 18446744073709551615, the
    // largest 32-bit and 64-bit unsigned values. Booleans must be exactly "true" or "false", in
    // lowercase.
    const std::vector<Case> cases = {
        {"--storage-size", "0", true},           {"--storage-size", "4294967295", true},
        {"--storage-size", "+7", true},          {"--storage-size", "007", true},
        {"--storage-size", "4294967296", false}, {"--storage-size", "-1", false},
        {"--storage-size", "1.5", false},        {"--storage-size", "10GB", false},
        {"--storage-size", "", false},           {"--storage-size", "+", false},
        {"--storage-size", " 1", false},         {"--storage-size", "0x10", false},
        {"--storage-size", "++1", false},        {"--limit", "18446744073709551615", true},
        {"--limit", "18446744073709551616", false}, {"--limit", "1e3", false},
        {"--enable-automations", "true", true},  {"--enable-automations", "false", true},
        {"--enable-automations", "yes", false},  {"--enable-automations", "1", false},
        {"--enable-automations", "TRUE", false}, {"--enable-automations", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        // Each option is appended to a command line that accepts it: --limit to flow list-runs,
        // --storage-size to workspace update, and the boolean to deployment update.
        Words words = c.option == "--limit" ? Words{"flow", "list-runs", "--uuid", "u"}
                      : c.option == "--storage-size" ? Words{"workspace", "update", "t"}
                                                     : Words{"deployment", "update", "t"};
        words.push_back(c.option);
        words.push_back(c.value);
        auto outcome = parse(words);
        EXPECT_EQ(std::holds_alternative<CliParser>(outcome), c.accepted);
        if (auto* exit = std::get_if<ParseExit>(&outcome)) {
            EXPECT_EQ(exit->status, 2);
            // The refused value is quoted back exactly as typed, even when it is empty.
            EXPECT_NE(exit->text.find("invalid value '" + c.value + "'"), std::string::npos) << exit->text;
        }
    }
    // A sign and leading zeros together still read as 7.
    auto update = parsed({"workspace", "update", "t", "--storage-size", "+007"});
    EXPECT_EQ(variant_of<WorkspaceCommands::Update>(group_of<WorkspaceCommands, Commands::Workspace>(update))
                  .storage_size,
              7u);
}

// A global option is taken at the root, inside a group, or after the subcommand's own options.
// Given at two depths, the deeper one is kept. The environment fills the option only when the
// command line gives none.
TEST(CliGrammarTest, GlobalOptionsWorkAtEveryDepthAndTheDeepestWins) {
    ScopedEnv id("ELVORA_SERVICE_ACCOUNT_ID", "from-env");
    for (const Words& words : {Words{"-o", "json", "flow", "list", "--uuid", "U"},
                               Words{"flow", "-o", "json", "list", "--uuid", "U"},
                               Words{"flow", "list", "--uuid", "U", "-ojson"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        EXPECT_EQ(parsed(words).output, OutputFormat::Json);
    }
    EXPECT_EQ(parsed({"workspace", "list"}).service_account_id, "from-env");
    // "B" follows the subcommand, so it replaces the root's "A".
    EXPECT_EQ(parsed({"--service-account-id", "A", "workspace", "list", "--service-account-id", "B"})
                  .service_account_id,
              "B");
    CliParser root_level = parsed({"--service-account-id", "A", "--instance-api-url", "u", "workspace"});
    EXPECT_EQ(root_level.service_account_id, "A");
    EXPECT_EQ(root_level.instance_api_url, "u");
    EXPECT_FALSE(root_level.service_account_key);
}

// Help shows the URL variable's value, while the key and id variables are named without their
// values. This holds at the root and in nested commands alike.
TEST(CliGrammarTest, HelpShowsTheUrlVariableButNeverTheSecrets) {
    ScopedEnv url("ELVORA_INSTANCE_API_URL", "https://inst.example");
    ScopedEnv key("ELVORA_SERVICE_ACCOUNT_KEY", "s3cr3t-key");
    ScopedEnv id("ELVORA_SERVICE_ACCOUNT_ID", "acct-1234");
    for (const Words& words : {Words{"-h"}, Words{"--help"}, Words{"flow", "list-runs", "-h"},
                               Words{"ivra", "conversation", "list", "--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        std::string text = exited(words).text;
        EXPECT_NE(text.find("[env: ELVORA_INSTANCE_API_URL=https://inst.example]"), std::string::npos) << text;
        EXPECT_NE(text.find("[env: ELVORA_SERVICE_ACCOUNT_KEY]"), std::string::npos);
        EXPECT_NE(text.find("[env: ELVORA_SERVICE_ACCOUNT_ID]"), std::string::npos);
        EXPECT_EQ(text.find("s3cr3t-key"), std::string::npos);
        EXPECT_EQ(text.find("acct-1234"), std::string::npos);
        EXPECT_NE(text.find("-o, --output <OUTPUT>"), std::string::npos);
    }
}

TEST(CliGrammarTest, ShortHelpOfAGroupListsItsCommandsAndTheGlobalOptions) {
    // With the URL variable unset, its help line names the variable without a value, so the exact
    // text below does not depend on the environment.
    ScopedEnv url("ELVORA_INSTANCE_API_URL", nullptr);
    // Short help lists a group's commands with the help command last, then the global options with
    // their defaults and possible values, all padded to one column.
    EXPECT_EQ(exited({"environment", "-h"}).text,
              "Manage environments\n"
              "\n"
              "Usage: elvora-tools environment [OPTIONS] [COMMAND]\n"
              "\n"
              "Commands:\n"
              "  list  List environments\n"
              "  get   Get an environment by title\n"
              "  help  Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "  -o, --output <OUTPUT>                            [default: text] [possible values: text, json]\n"
              "      --service-account-id <SERVICE_ACCOUNT_ID>    Service account ID [env: ELVORA_SERVICE_ACCOUNT_ID]\n"
              "      --service-account-key <SERVICE_ACCOUNT_KEY>  Service account key [env: "
              "ELVORA_SERVICE_ACCOUNT_KEY]\n"
              "      --instance-api-url <INSTANCE_API_URL>        Instance API URL [env: ELVORA_INSTANCE_API_URL]\n"
              "  -h, --help                                       Print help (see more with '--help')\n");
}

// --help prints the long description with examples and puts each argument's description below it.
// -h prints the one-line summary.
TEST(CliGrammarTest, LongHelpShowsTheLongTexts) {
    std::string conversation = exited({"ivra", "conversation", "--help"}).text;
    EXPECT_EQ(conversation.rfind("Manage Ivra conversations.\n\nExamples:\n"
                                 "  elvora-tools ivra conversation list\n"
                                 "  elvora-tools ivra conversation list --limit 10\n"
                                 "  elvora-tools ivra conversation get \"My conversation title\"\n"
                                 "  elvora-tools ivra conversation get abc123 --id\n\nUsage:",
                                 0),
              0u)
        << conversation;
    // Long help points to -h for the summary.
    EXPECT_NE(conversation.find("Print help (see a summary with '-h')"), std::string::npos);
    std::string summary = exited({"ivra", "conversation", "-h"}).text;
    EXPECT_EQ(summary.rfind("Manage Ivra conversations\n\nUsage:", 0), 0u);
    EXPECT_EQ(summary.find("Examples"), std::string::npos);

    std::string install = exited({"skill", "install", "--help"}).text;
    EXPECT_NE(install.find("      --target <TARGET>\n          Target directory\n\n"
                           "          Examples: ./.claude/skills, ~/.claude/skills, ./.agents/skills\n"),
              std::string::npos)
        << install;
    // In short help the description follows the argument on the same line, after two spaces.
    EXPECT_NE(exited({"skill", "install", "-h"}).text.find("      --target <TARGET>  "), std::string::npos);

    std::string list = exited({"workspace", "list", "--help"}).text;
    EXPECT_EQ(list.rfind("List workspaces, optionally filtered by title, environment, or project.\n\n"
                         "The --environment and --project flags accept names (resolved to UUIDs) or UUIDs directly."
                         "\n\nExamples:\n  elvora-tools workspace list\n"
                         "  elvora-tools workspace list --environment Production\n"
                         "  elvora-tools workspace list --project MyProject\n\n",
                         0),
              0u)
        << list;
}

// Each case lists parts the -h text must contain, padding included, so column alignment is checked
// along with the words.
TEST(CliGrammarTest, HelpTextsOfArgumentsAreExact) {
    struct Case {
        Words words;
        std::vector<std::string> lines;  // parts of the -h text
    };
    const std::vector<Case> cases = {
        {{"profile", "list", "-h"},
         {"Usage: elvora-tools profile list [OPTIONS]\n", "--workspace <WORKSPACE>    ",
          "Workspace title (derives project and branch)\n", "Deployment title (derives project and branch)\n",
          "      --project <PROJECT>  ", "Project name (or UUID) — requires --git-branch\n",
          "      --git-branch <BRANCH>  ", "Git branch (required with --project)\n", "UUID (direct override)\n"}},
        {{"deployment", "create", "-h"},
         {"Usage: elvora-tools deployment create [OPTIONS] --title <TITLE> --environment <ENVIRONMENT> "
          "--project <PROJECT> --profile <PROFILE> --git-branch <GIT_BRANCH>\n",
          "Deployment title\n", "Size (e.g. Small, Medium, Large)\n", "--storage-size <STORAGE_SIZE>  ",
          "Enable automations (default: true for deployments) [possible values: true, false]\n"}},
        {{"ivra", "run", "-h"},
         {"Usage: elvora-tools ivra run [OPTIONS] <PROMPT>\n", "  <PROMPT>  ", "Message to send to Ivra\n",
          "LLM provider name (requires --model)\n", "Continue an existing conversation (by title or ID)\n"}},
        {{"ivra", "model", "list", "-h"}, {"Filter by provider name (e.g. \"OpenAI\", \"Elvora Hosted Models\")\n"}},
        {{"mcp", "-h"},
         {"Start an MCP server\n", "Use HTTP transport instead of stdio\n",
          "Bind address for HTTP transport [default: 127.0.0.1:8000]\n"}},
        {{"flow", "-h"},
         {"  list       List flows\n", "  run        Run a flow\n", "  list-runs  List flow runs\n",
          "  get-run    Get a flow run\n"}},
        {{"deployment", "-h"},
         {"  pause-automations   Pause automations on a deployment\n",
          "  resume-automations  Resume automations on a deployment\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::string text = exited(c.words).text;
        for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // --thread parses for this run command but appears nowhere in its help, in either case.
    std::string run = exited({"ivra", "run", "-h"}).text;
    EXPECT_EQ(run.find("thread"), std::string::npos);
    EXPECT_EQ(run.find("THREAD"), std::string::npos);
}

// The root lists its ten commands in declaration order with the help command last, followed by the
// -h and -V lines.
TEST(CliGrammarTest, RootHelpListsTheTenCommandsInOrder) {
    std::string text = exited({"-h"}).text;
    EXPECT_NE(text.find("Commands:\n"
                        "  workspace    Manage workspaces\n"
                        "  deployment   Manage deployments\n"
                        "  flow         Manage flows and flow runs\n"
                        "  environment  Manage environments\n"
                        "  project      Manage projects\n"
                        "  profile      Manage profiles\n"
                        "  ivra         Chat with Ivra AI assistant\n"
                        "  mcp          Start an MCP server\n"
                        "  skill        Manage skills\n"
                        "  signup       Open the Elvora signup page in your browser\n"
                        "  help         Print this message or the help of the given subcommand(s)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  -h, --help  "), std::string::npos);
    EXPECT_NE(text.find("Print help\n"), std::string::npos);
    EXPECT_NE(text.find("  -V, --version  "), std::string::npos);
    // "help" followed by command names prints the same text as --help on those commands.
    EXPECT_EQ(exited({"help"}).text, exited({"--help"}).text);
    EXPECT_EQ(exited({"help", "workspace", "get"}).text, exited({"workspace", "get", "--help"}).text);
}

// Invalid UTF-8 ends the run with status 2 whether it comes from an argument or from an
// environment variable. A value from the environment is reported under the option it fills.
TEST(CliGrammarTest, InvalidUtf8IsRefusedFromArgumentsAndTheEnvironment) {
    ParseExit arg = exited({"workspace", "get", "bad\xff"});
    EXPECT_EQ(arg.status, 2);
    EXPECT_NE(arg.text.find("invalid UTF-8"), std::string::npos) << arg.text;

    ScopedEnv url("ELVORA_INSTANCE_API_URL", "http://bad\xff");
    ParseExit env = exited({"workspace", "list"});
    EXPECT_EQ(env.status, 2);
    EXPECT_NE(env.text.find("--instance-api-url <INSTANCE_API_URL>: invalid UTF-8"), std::string::npos) << env.text;
    // With the bad variable still set, a value on the command line replaces it and the parse
    // succeeds. The variable is only checked when its value is used.
    EXPECT_EQ(parsed({"workspace", "list", "--instance-api-url", "http://ok"}).instance_api_url, "http://ok");
}

// Names match exactly and case-sensitively, "help" is not counted as a subcommand, and each group
// has its own set. Workspace has "pause", while deployment has "resume-automations" but not
// "resume".
TEST(CliGrammarTest, NameTestsAcceptExactlyTheGroupsSubcommands) {
    EXPECT_TRUE(WorkspaceCommands::has_subcommand("pause"));
    EXPECT_FALSE(WorkspaceCommands::has_subcommand("pause-automations"));
    EXPECT_FALSE(WorkspaceCommands::has_subcommand("List"));
    EXPECT_TRUE(DeploymentCommands::has_subcommand("resume-automations"));
    EXPECT_FALSE(DeploymentCommands::has_subcommand("resume"));
    EXPECT_TRUE(FlowCommands::has_subcommand("get-run"));
    EXPECT_TRUE(IvraCommands::has_subcommand("tui"));
    EXPECT_FALSE(IvraCommands::has_subcommand("help"));
    EXPECT_TRUE(Commands::has_subcommand("signup"));
    EXPECT_FALSE(Commands::has_subcommand("help"));
}

// The record readers work on hand-built matches. Their errors name arguments by id ("title",
// "resume", "output"), not the way they are written on the command line.
TEST(CliGrammarTest, RecordReadersReportWhatIsMissing) {
    ArgMatches empty;
    EXPECT_EQ(WorkspaceCommands::from_arg_matches(empty).error().message,
              "a subcommand is required but one was not provided");

    ArgMatches unknown;
    unknown.set_subcommand("frobnicate", ArgMatches());
    // A subcommand name the group does not know is refused by the reader itself.
    EXPECT_EQ(FlowCommands::from_arg_matches(unknown).error().message, "the subcommand 'frobnicate' wasn't recognized");

    ArgMatches get;
    ArgMatches get_values;
    get_values.insert("uuid", {"U"});
    get.set_subcommand("get", std::move(get_values));
    EXPECT_EQ(DeploymentCommands::from_arg_matches(get).error().message,
              "the following required argument was not provided: title");

    ArgMatches run;
    ArgMatches run_values;
    run_values.insert("flow", {"f"});
    run.set_subcommand("run", std::move(run_values));
    // The resume flag must have an entry in the matches even though it is a flag. A missing entry
    // is reported like a missing required value.
    EXPECT_EQ(FlowCommands::from_arg_matches(run).error().message,
              "the following required argument was not provided: resume");

    ArgMatches no_output;
    // The root reader also insists on an output entry, which a real parse sets to text when none
    // is given (first record case).
    EXPECT_EQ(CliParser::from_arg_matches(no_output).error().message,
              "the following required argument was not provided: output");
}

}  // namespace
}  // namespace elvora::cli
