// The assistant commands against the fake instance: ivra run in both forms,
// the listings, conversation get and the conversation picker.

#include "cli/entry.hpp"
#include "cli/ivra.hpp"
#include "cli/reply_printer.hpp"
#include "cli_console.hpp"
#include "ivra_test_support.hpp"

namespace elvora::testing {
namespace {

// Exercises the assistant command group end to end: each test turns words into a command line,
// runs it through the real parser and the ivra handler against the test instance, then checks what
// reached standard output, standard error and the instance's request log. CliIvraTest builds one
// client per test on a virtual clock, and its ivra() helper prepends the program name and passes
// the parsed subcommand and output format to handle_ivra. Streamed replies are scripted with
// ivra_stream from the delta and named event builders. Picker tests seed three threads, two
// matching 'weekly', and feed answers through a console that claims a terminal. RecordedChat swaps
// the global tui runner for a recorder while it lives, so tui tests capture the resolved arguments
// without opening a screen.
const std::string kChurnThread = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";
const std::string kInvoiceThread = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f";
const std::string kUntitledThread = "d1e2f3a4-b5c6-4789-8abc-def012345678";
const std::string kAliceDev = "7967b039-7108-40bb-b3f9-96679e4baafa";
// The line-clear sequence written to standard error when the spinner stops; every text-mode run
// expects it first, and a turn that fails before any text leaves only this on standard error.
const std::string CLEAR(cli::LINE_CLEAR);
// UTF-8 bytes of U+FFFD, which text output puts in place of control bytes such as ESC, BEL and a
// lone carriage return, while newline, tab and CR-LF pass through unchanged.
const std::string FFFD = "\xEF\xBF\xBD";

// One streamed text fragment; the printer joins fragments in order, so delta("Look") then
// delta("ing") prints "Looking".
json delta(const std::string& text) { return {{"event", "response.output_text.delta"}, {"data", {{"delta", text}}}}; }
// Any other stream event by name; the payload defaults to an empty object, so terminal events such
// as "thread.done" need no data.
json named(const std::string& name, json data = json::object()) { return {{"event", name}, {"data", std::move(data)}}; }
// The updated_at day comes from the id's last character, so "w-1" gets day 01 and "o-3" day 03;
// only ids ending in a digit from 1 to 9 give a well-formed timestamp.
json thread(const std::string& id, json title) {
    std::string day = id.substr(id.size() - 1);
    return {{"id", id}, {"title", std::move(title)}, {"updated_at", "2025-06-0" + day + "T00:00:00Z"}};
}

// A console whose standard input claims to be a terminal.
class TerminalConsole : public MemoryConsole {
public:
    // The picker reads standard input only when this is true; a plain MemoryConsole is not a
    // terminal, so several matches become an error there instead of a prompt.
    bool stdin_is_terminal() override { return true; }
};

// Standard error without the spinner frames, which depend on how fast the reply comes.
std::string without_spinner(std::string err) {
    // Removes every copy of every frame, each preceded by a carriage return and followed by the
    // spinner label, because the number of frames drawn depends on timing and would otherwise make
    // the expected standard error unstable.
    for (const char* f : {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}) {
        const std::string frame = std::string("\r") + f + " Elvoraing...";
        // The search restarts from the beginning after each erase, because erasing shifts later
        // positions; the loop stops once no copy of this frame remains.
        for (auto at = err.find(frame); at != std::string::npos; at = err.find(frame)) err.erase(at, frame.size());
    }
    return err;
}

class CliIvraTest : public FakeInstanceTest {
protected:
    // The base SetUp must run first so fake() exists; a fresh virtual clock per test keeps clock
    // state from carrying over between tests.
    void SetUp() override {
        FakeInstanceTest::SetUp();
        clock_ = std::make_shared<VirtualClock>();
        client_ = fake().client({clock_, nullptr, nullptr});
    }

    // `elvora-tools ivra ...` through the parser, then the handler with the test client.
    cli::CommandStatus ivra(std::vector<std::string> words, MemoryConsole& console) {
        // The parser treats the first word as the program name, as in a real argv, so the test
        // words follow it.
        std::vector<std::string> argv{"elvora-tools"};
        argv.insert(argv.end(), words.begin(), words.end());
        auto parsed = cli::parse_command_line(argv);
        auto* line = std::get_if<cli::CliParser>(&parsed);
        // The other alternative is a ParseExit carrying help or a usage error; it is recorded as a
        // test failure and also returned as an error status, so the caller's own assertions still
        // run.
        if (line == nullptr) {
            ADD_FAILURE() << "parse failed: " << std::get<cli::ParseExit>(parsed).text;
            return cli::command_error("parse failed");
        }
        // std::get throws if the parsed subcommand is not the ivra group; every word list in these
        // tests starts with "ivra".
        auto& group = std::get<cli::Commands::Ivra>(line->subcommand->variant);
        // The command is moved out of the parsed line, so the parse result is not used after this
        // call; line->output carries the -o choice.
        return cli::handle_ivra(console, *client_, std::move(group.command), line->output);
    }
    // Runs against the fixture's own console_, which the tests then inspect.
    cli::CommandStatus ivra(std::vector<std::string> words) { return ivra(std::move(words), console_); }

    static std::string error_of(const cli::CommandStatus& status) {
        // A successful status maps to "<no error>", so an EXPECT_EQ against an expected message
        // still prints a readable difference.
        return status ? "<no error>" : status.error().message;
    }
    // Two-space indentation plus a trailing newline, the exact form the JSON output takes.
    static std::string pretty(const json& value) { return value.dump(2) + "\n"; }
    // Method and path of the requests other than authentication.
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        // resource_requests leaves out authentication traffic, so the lists compared in the tests
        // hold only API calls, in the order they were sent.
        for (const auto& r : resource_requests())
            out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }

    std::shared_ptr<VirtualClock> clock_;
    std::unique_ptr<ElvoraClient> client_;
    MemoryConsole console_;
};

// ivra run

TEST_F(CliIvraTest, RunStreamsTheReplyThenTheThreadLine) {
    // The instance answers with "You said: " plus the prompt; the thread is created by the first
    // request and its reply is streamed by the second.
    auto status = ivra({"ivra", "run", "hello there"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/api/v1/ivra/threads");
    EXPECT_EQ(sent[0]["body"], R"({"prompt":"hello there"})");
    const std::string path = sent[1]["path"];
    // The new id is unknown in advance, so it is cut from the updates path: it starts after the
    // 21-character prefix, and its length is the path length minus 29, the prefix plus "/updates";
    // a 36-character id gives a 65-character path and substr(21, 36).
    const std::string id = path.substr(std::string("/api/v1/ivra/threads/").size(),
                                       path.size() - std::string("/api/v1/ivra/threads//updates").size());
    EXPECT_EQ(console_.out, "You said: hello there\n");
    // Text form: the reply and a newline on standard output, then on standard error only the
    // cleared spinner line and the thread line.
    EXPECT_EQ(without_spinner(console_.err), CLEAR + "thread: " + id + "\n");
}

// JSON form has no spinner and no thread line; the exact text fixes both the key order and the
// indentation of the single object.
TEST_F(CliIvraTest, RunInJsonFormPrintsOnlyTheObject) {
    auto status = ivra({"ivra", "run", "hello", "-o", "json"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    json printed = json::parse(console_.out);
    const std::string id = printed.at("thread_id");
    EXPECT_EQ(console_.out, "{\n  \"message\": \"You said: hello\",\n  \"thread_id\": \"" + id + "\"\n}\n");
    EXPECT_EQ(console_.err, "");
    // The stream for the returned thread id was read exactly once.
    EXPECT_EQ(requests_to(api_requests(), "GET", "/" + id + "/updates").size(), 1u);
}

TEST_F(CliIvraTest, ToolEventsAreNotShownAndTheReplyIsMended) {
    // Tool call and tool output events sit between the text deltas; only deltas reach the screen.
    // The second delta carries a terminal title sequence, ESC ] 0;owned BEL, with newline and tab
    // after it.
    ivra_stream({{"steps", json::array({delta("Look"), named("response.output_item.added",
                                                             {{"item", {{"type", "function_call"}, {"call_id", "c1"},
                                                                        {"name", "list_flows"}, {"arguments", "{}"}}}}),
                                        named("response.run_item_stream_event.tool_call_output_item",
                                              {{"call_id", "c1"}, {"output", "[\"a\"]"}}),
                                        delta("ing\x1b]0;owned\x07 ok\n\tdone"), named("thread.done")})}});
    auto status = ivra({"ivra", "run", "--thread", kChurnThread, "go"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    // ESC and BEL become U+FFFD while the printable text between them stays, and newline and tab
    // survive, so the title sequence cannot act on the terminal.
    EXPECT_EQ(console_.out, "Looking" + FFFD + "]0;owned" + FFFD + " ok\n\tdone\n");
    EXPECT_EQ(without_spinner(console_.err), CLEAR + "thread: " + kChurnThread + "\n");
    // With --thread no thread is created: the message goes to the existing thread and its updates
    // are read.
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/ivra/threads/" + kChurnThread + "/messages",
                                                 "GET /api/v1/ivra/threads/" + kChurnThread + "/updates"}));

    // JSON output stays exact.
    MemoryConsole json_console;
    ivra_stream({{"steps", json::array({delta("a\x1b[2J"), named("thread.done")})}});
    ASSERT_TRUE(ivra({"ivra", "run", "--thread", kChurnThread, "go", "-o", "json"}, json_console).ok());
    // The JSON form carries the reply exactly as streamed, escape bytes included, since JSON
    // encoding already makes them inert.
    EXPECT_EQ(json::parse(json_console.out)["message"], "a\x1b[2J");
}

TEST_F(CliIvraTest, InterruptedReplyKeepsItsTextThenFails) {
    struct Case {
        json steps;
        std::string error;
    };
    const std::string updates = "GET /api/v1/ivra/threads/" + kChurnThread + "/updates";
    // The two ways a reply can stop without a terminal event: an explicit error event, whose text
    // is appended to the message, or the stream closing, where the message names the request that
    // ended early.
    const std::vector<Case> cases = {
        {json::array({delta("Partial "), delta("answer"), named("response.error", {{"error", "model overloaded"}})}),
         "Ivra stream ended unexpectedly: model overloaded"},
        {json::array({delta("Partial "), delta("answer")}),
         "Ivra stream ended unexpectedly: " + updates + " ended before terminal event"},
    };
    for (const auto& c : cases) {
        MemoryConsole text;
        ivra_stream({{"steps", c.steps}});
        auto status = ivra({"ivra", "run", "--thread", kChurnThread, "go"}, text);
        EXPECT_EQ(error_of(status), c.error);
        // Text already shown stays on screen and is closed with a newline, and the thread line is
        // still printed, so the conversation can be continued.
        EXPECT_EQ(text.out, "Partial answer\n");
        EXPECT_EQ(without_spinner(text.err), CLEAR + "thread: " + kChurnThread + "\n");

        MemoryConsole as_json;
        ivra_stream({{"steps", c.steps}});
        EXPECT_EQ(error_of(ivra({"ivra", "run", "--thread", kChurnThread, "go", "-o", "json"}, as_json)), c.error);
        // In JSON form the object is written only after a complete reply, so an interrupted stream
        // prints nothing on either stream.
        EXPECT_EQ(as_json.out, "");
        EXPECT_EQ(as_json.err, "");
    }
}

TEST_F(CliIvraTest, TurnFailingBeforeAnyTextPrintsNothingButTheClearedLine) {
    // Thread creation is refused with 422; the detail field becomes the error message.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads"}, {"status", 422},
                   {"json", {{"detail", "prompt too long"}}}});
    auto status = ivra({"ivra", "run", "hi"});
    EXPECT_EQ(error_of(status), "API error (HTTP 422): prompt too long");
    EXPECT_EQ(console_.out, "");
    // The spinner had started, so its line is cleared, but no thread line follows because no
    // thread id was returned.
    EXPECT_EQ(without_spinner(console_.err), CLEAR);
}

TEST_F(CliIvraTest, BusyThreadIsStoppedAndTheMessageSentAgain) {
    // Marks the thread busy once; the handler answers the refused send by posting stop and sending
    // the message again, and reads updates only after the second send.
    ivra_settings({{"busy", {{kChurnThread, 1}}}});
    auto status = ivra({"ivra", "run", "--thread", kChurnThread, "again"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    EXPECT_EQ(console_.out, "You said: again\n");
    const std::string base = "/api/v1/ivra/threads/" + kChurnThread;
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST " + base + "/messages", "POST " + base + "/stop",
                                                 "POST " + base + "/messages", "GET " + base + "/updates"}));
}

TEST_F(CliIvraTest, RunResolvesRuntimeAndModelOnlyWhenNamed) {
    // Provider and model titles are matched ignoring case and treating spaces like dashes, so
    // "HERON AI" and "hr small 2" resolve to the model id "hr-small-2", and the workspace title
    // resolves to its runtime uuid.
    auto status = ivra({"ivra", "run", "q", "--workspace", "alice-dev", "--provider", "HERON AI", "--model",
                        "hr small 2", "-o", "json"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    auto posts = requests_to(api_requests(), "POST", "/api/v1/ivra/threads");
    ASSERT_EQ(posts.size(), 1u);
    // The creation body carries the resolved model and runtime_uuid next to the prompt; the
    // provider list was fetched once to resolve the model.
    EXPECT_EQ(posts[0]["body"], R"({"model":"hr-small-2","prompt":"q","runtime_uuid":")" + kAliceDev + R"("})");
    EXPECT_EQ(requests_to(api_requests(), "GET", "/api/v1/ivra/providers").size(), 1u);

    // --uuid wins over the titles and is taken as it is; no model, no provider request.
    fake().clear_requests();
    ASSERT_TRUE(ivra({"ivra", "run", "q", "--uuid", kAliceDev, "--deployment", "nope", "-o", "json"}).ok());
    // With --uuid and no model, the thread creation is the first request, so no workspace lookup
    // took place.
    EXPECT_EQ(calls()[0], "POST /api/v1/ivra/threads");
    EXPECT_TRUE(requests_to(api_requests(), "GET", "/api/v1/ivra/providers").empty());
    posts = requests_to(api_requests(), "POST", "/api/v1/ivra/threads");
    EXPECT_EQ(posts[0]["body"], R"({"prompt":"q","runtime_uuid":")" + kAliceDev + R"("})");

    // Failures end the command before anything is sent.
    fake().clear_requests();
    MemoryConsole failing;
    // An unknown model lists the display names of every model across all providers in provider
    // order, non-ASCII names included.
    EXPECT_EQ(error_of(ivra({"ivra", "run", "q", "--model", "nonesuch"}, failing)),
              "no ivra model found matching 'nonesuch', available: HR Large 2, HR Small 2, Corvid Pro, Corvid Flash, "
              "\u00C9clair 1");
    EXPECT_EQ(error_of(ivra({"ivra", "run", "q", "--workspace", "nobody"}, failing)),
              "no workspace found with title 'nobody'");
    // Both failures occur while resolving options, before the printer starts, so no thread is
    // created and neither output stream receives anything.
    EXPECT_TRUE(requests_to(api_requests(), "POST", "/api/v1/ivra/threads").empty());
    EXPECT_EQ(failing.out + failing.err, "");
}

TEST_F(CliIvraTest, ResumeTakesTheMostRecentConversation) {
    // --resume fetches one thread with limit=1 and continues it; the churn thread is the most
    // recent in the default data.
    auto status = ivra({"ivra", "run", "more", "--resume", "-o", "json"});
    ASSERT_TRUE(status.ok()) << error_of(status);
    EXPECT_EQ(calls()[0], "GET /api/v1/ivra/threads?limit=1");
    EXPECT_EQ(calls()[1], "POST /api/v1/ivra/threads/" + kChurnThread + "/messages");

    // With no threads, --resume fails with "(most recent)" standing where a title would appear,
    // after only the lookup request.
    fake().set_data({{"ivra_threads", json::array()}});
    fake().clear_requests();
    MemoryConsole none;
    EXPECT_EQ(error_of(ivra({"ivra", "run", "more", "--resume"}, none)),
              "no conversation found with title '(most recent)'");
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/v1/ivra/threads?limit=1"});
    EXPECT_EQ(none.out + none.err, "") << "no spinner either: the printer starts after the lookups";
}

TEST_F(CliIvraTest, ConversationIsFoundByIdentifierOrTitle) {
    // An identifier is fetched directly and then receives the message.
    ASSERT_TRUE(ivra({"ivra", "run", "x", "--conversation", kInvoiceThread, "-o", "json"}).ok());
    EXPECT_EQ(calls()[0], "GET /api/v1/ivra/threads/" + kInvoiceThread);
    EXPECT_EQ(calls()[1], "POST /api/v1/ivra/threads/" + kInvoiceThread + "/messages");

    fake().clear_requests();
    // A title is sent URL-encoded, a space as %20, in the title query, which is the second request
    // here; the first request is not checked.
    ASSERT_TRUE(ivra({"ivra", "run", "x", "--conversation", "invoice rounding", "-o", "json"}).ok());
    EXPECT_EQ(calls()[1], "GET /api/v1/ivra/threads?title=invoice%20rounding");
    EXPECT_EQ(calls()[2], "POST /api/v1/ivra/threads/" + kInvoiceThread + "/messages");

    EXPECT_EQ(error_of(ivra({"ivra", "run", "x", "--conversation", "nothing like it"})),
              "no conversation found with title 'nothing like it'");
}

// The picker

class CliIvraPickerTest : public CliIvraTest {
protected:
    void SetUp() override {
        // Seeds two threads whose titles contain "Weekly", one with an ESC[1m sequence in its
        // title, and a third that does not match.
        CliIvraTest::SetUp();
        fake().set_data({{"ivra_threads", json::array({thread("w-1", "Weekly report"),
                                                       thread("w-2", "Weekly report \x1b[1m(draft)"),
                                                       thread("o-3", "Other")})}});
    }
    // The prompt numbers the matches from 1, shows each id in parentheses with control bytes in
    // titles replaced, and ends with "> " and no newline, all on standard error.
    static constexpr const char* PROMPT =
        "Multiple conversations match 'weekly'. Pick one (or Ctrl+C to cancel):\n\n"
        "  1) Weekly report (w-1)\n"
        "  2) Weekly report \xEF\xBF\xBD[1m(draft) (w-2)\n"
        "\n> ";
};

TEST_F(CliIvraPickerTest, OffATerminalSeveralMatchesAreAnError) {
    // An answer is queued but must not be consumed: off a terminal the command fails with a hint
    // to use --id, prints no prompt and sends no message.
    console_.answer("1");
    EXPECT_EQ(error_of(ivra({"ivra", "run", "x", "--conversation", "weekly"})),
              "multiple conversations match 'weekly', use --id to disambiguate");
    EXPECT_EQ(console_.reads, 0) << "standard input is not read";
    EXPECT_EQ(console_.err, "");
    EXPECT_TRUE(requests_to(api_requests(), "POST", "/messages").empty());
}

TEST_F(CliIvraPickerTest, AnswersOnATerminal) {
    struct Case {
        cli::LineRead answer;
        std::string result;  // the picked thread, or the error
    };
    using K = cli::LineRead::Kind;
    // Selection rules: surrounding whitespace, including U+3000, is trimmed; one leading plus and
    // leading zeros are accepted; a value fitting 64 bits but outside 1..2 is out of range, while
    // 2^64 and anything else are invalid; bad UTF-8 and failed reads report their own errors.
    const std::vector<Case> cases = {
        {{K::Line, "2"}, "w-2"},
        {{K::Line, " \t2\u3000"}, "w-2"},
        {{K::Line, "+2"}, "w-2"},
        {{K::Line, "0001"}, "w-1"},
        {{K::Line, "0"}, "selection out of range"},
        {{K::Line, "3"}, "selection out of range"},
        {{K::Line, "18446744073709551615"}, "selection out of range"},
        {{K::Line, "18446744073709551616"}, "invalid selection"},
        {{K::Line, "two"}, "invalid selection"},
        {{K::Line, "-1"}, "invalid selection"},
        {{K::Line, "++2"}, "invalid selection"},
        {{K::Line, "2 3"}, "invalid selection"},
        {{K::Line, ""}, "invalid selection"},
        {{K::EndOfInput, ""}, "invalid selection"},
        {{K::Line, "\xFF"}, "stream did not contain valid UTF-8"},
        {{K::Failed, "Input/output error (os error 5)"}, "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        TerminalConsole console;
        console.input.push_back(c.answer);
        auto picked = cli::pick_conversation(console, *client_, "weekly");
        // A successful pick holds an optional thread_id, dereferenced here because the picker
        // fills it whenever it succeeds.
        std::string got = picked ? *picked->thread_id : picked.error().message;
        EXPECT_EQ(got, c.result) << ::testing::PrintToString(c.answer.text);
        // Each case prints the prompt exactly once, whatever the answer, and nothing on standard
        // output.
        EXPECT_EQ(console.err, PROMPT);
        EXPECT_EQ(console.out, "");
    }
}

TEST_F(CliIvraPickerTest, PickedConversationIsUsedByRunAndGet) {
    // run and conversation get share the picker: answer 2 sends the message to w-2, and answer 1
    // makes get show w-1's block.
    TerminalConsole console;
    console.answer("2");
    ASSERT_TRUE(ivra({"ivra", "run", "x", "--conversation", "weekly", "-o", "json"}, console).ok());
    EXPECT_EQ(requests_to(api_requests(), "POST", "/messages")[0]["path"], "/api/v1/ivra/threads/w-2/messages");
    EXPECT_EQ(json::parse(console.out)["thread_id"], "w-2");

    TerminalConsole get;
    get.answer("1");
    ASSERT_TRUE(ivra({"ivra", "conversation", "get", "weekly"}, get).ok());
    EXPECT_EQ(get.out.rfind("ID:       w-1\nTitle:    Weekly report\n", 0), 0u) << get.out;
}

TEST_F(CliIvraPickerTest, AFailedOrInterruptedReadEndsTheCommandWithItsError) {
    // Both an interrupted and a failed read end either command with the OS message as its error,
    // after the prompt and before anything beyond the two lookups is sent.
    for (const char* reason : {"Interrupted system call (os error 4)", "Input/output error (os error 5)"}) {
        for (std::vector<std::string> words : {std::vector<std::string>{"ivra", "run", "x", "--conversation", "weekly"},
                                               {"ivra", "conversation", "get", "weekly"}}) {
            fake().clear_requests();
            TerminalConsole console;
            console.input.push_back({cli::LineRead::Kind::Failed, reason});
            auto status = ivra(words, console);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(error_of(status), reason);
            EXPECT_EQ(console.err, PROMPT);
            EXPECT_EQ(console.out, "");
            EXPECT_EQ(calls().size(), 2u) << "only the two lookups";
        }
    }
}

// Listings

TEST_F(CliIvraTest, ProviderList) {
    // The text table shows each provider's name, id, default model and number of models, with the
    // header on standard output and nothing on standard error.
    ASSERT_TRUE(ivra({"ivra", "provider", "list"}).ok());
    EXPECT_EQ(console_.out,
              "NAME" + std::string(14, ' ') + "ID      DEFAULT MODEL  MODELS\n"
              "Heron AI" + std::string(10, ' ') + "heron   hr-large-2     2\n"
              "Corvid Labs" + std::string(7, ' ') + "corvid  corvid-pro     2\n"
              "\u00C9toile Mod\u00E8les    etoile  eclair-1       1\n");
    EXPECT_EQ(console_.err, "");

    MemoryConsole as_json;
    ASSERT_TRUE(ivra({"ivra", "provider", "list", "-o", "json"}, as_json).ok());
    json listed = json::parse(as_json.out);
    ASSERT_EQ(listed.size(), 3u);
    // The compact dump of the parsed copy lists keys alphabetically, so the declared key order is
    // checked on the raw text below.
    EXPECT_EQ(listed[2].dump(), R"({"default_model":"eclair-1","id":"etoile",)"
                                R"("models":[{"id":"eclair-1","name":"Éclair 1"}],"name":"Étoile Modèles"})");
    // Keys in declared order.
    const std::string first = "[\n  {\n    \"id\": \"heron\",\n    \"name\": \"Heron AI\",\n    \"default_model\"";
    EXPECT_EQ(as_json.out.rfind(first, 0), 0u);

    // With no providers, text form prints "No results." on standard error and nothing on standard
    // output, while JSON form prints an empty array.
    fake().set_data({{"ivra_providers", json::array()}});
    MemoryConsole empty, empty_json;
    ASSERT_TRUE(ivra({"ivra", "provider", "list"}, empty).ok());
    EXPECT_EQ(empty.out + "|" + empty.err, "|No results.\n");
    ASSERT_TRUE(ivra({"ivra", "provider", "list", "-o", "json"}, empty_json).ok());
    EXPECT_EQ(empty_json.out + "|" + empty_json.err, "[]\n|");
}

TEST_F(CliIvraTest, ModelList) {
    // Fixture with a non-ASCII provider id, two providers whose names differ only in case, and one
    // provider with no models.
    fake().set_data({{"ivra_providers",
                      json::array({{{"id", "heron"}, {"name", "Heron AI"}, {"default_model", "h1"},
                                    {"models", json::array({{{"id", "h1"}, {"name", "H One"}}})}},
                                   {{"id", "\u00E9toile"}, {"name", "Shared"}, {"default_model", "e1"},
                                    {"models", json::array({{{"id", "e1"}, {"name", "E One"}},
                                                            {{"id", "e2"}, {"name", "E Two"}}})}},
                                   {{"id", "other"}, {"name", "SHARED"}, {"default_model", "o1"},
                                    {"models", json::array({{{"id", "o1"}, {"name", "O One"}}})}},
                                   {{"id", "bare"}, {"name", "Bare"}, {"default_model", "-"},
                                    {"models", json::array()}}})}});
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string HEAD = "ID  PROVIDER  NAME\n";
    const std::string SHARED_ROWS = "e1  Shared    E One\ne2  Shared    E Two\no1  SHARED    O One\n";
    const std::vector<Case> cases = {
        {{}, HEAD + "h1  Heron AI  H One\n" + SHARED_ROWS, ""},
        {{"--provider", "HERON ai"}, HEAD + "h1  Heron AI  H One\n", ""},
        {{"--provider", "\u00C9TOILE"}, HEAD + "e1  Shared    E One\ne2  Shared    E Two\n", ""},
        {{"--provider", "shared"}, HEAD + SHARED_ROWS, ""},
        {{"--provider", "bare"}, "", "No results.\n"},
        {{"--provider", "bare", "-o", "json"}, "[]\n", ""},
        {{"--provider", "heron", "-o", "json"},
         "[\n  {\n    \"model\": \"h1\",\n    \"name\": \"H One\",\n    \"provider\": \"heron\"\n  }\n]\n", ""},
    };
    for (const auto& c : cases) {
        MemoryConsole console;
        std::vector<std::string> words{"ivra", "model", "list"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        auto status = ivra(words, console);
        ASSERT_TRUE(status.ok()) << error_of(status);
        EXPECT_EQ(console.out, c.out) << ::testing::PrintToString(c.args);
        EXPECT_EQ(console.err, c.err) << ::testing::PrintToString(c.args);
    }
    // An unmatched provider is an error, not an empty listing.
    EXPECT_EQ(error_of(ivra({"ivra", "model", "list", "--provider", "Nobody Inc"})),
              "no provider found matching 'Nobody Inc'");

    // No providers at all: "No results." in text form, an empty array in JSON form.
    fake().set_data({{"ivra_providers", json::array()}});
    MemoryConsole text, as_json;
    ASSERT_TRUE(ivra({"ivra", "model", "list"}, text).ok());
    EXPECT_EQ(text.out + "|" + text.err, "|No results.\n");
    ASSERT_TRUE(ivra({"ivra", "model", "list", "-o", "json"}, as_json).ok());
    EXPECT_EQ(as_json.out + "|" + as_json.err, "[]\n|");
}

TEST_F(CliIvraTest, ConversationList) {
    ASSERT_TRUE(ivra({"ivra", "conversation", "list"}).ok());
    // Defaults are offset 0 and limit 40; a null title shows as "-", and standard error reports
    // shown/total.
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/v1/ivra/threads?offset=0&limit=40"});
    EXPECT_EQ(console_.out,
              "TITLE                         ID                                    UPDATED\n"
              "Why did churn_features fail?  " + kChurnThread + "  2025-06-03T09:12:44Z\n"
              "Invoice rounding fix          " + kInvoiceThread + "  2025-06-02T16:50:02Z\n"
              "-                             " + kUntitledThread + "  2025-05-30T08:00:00Z\n");
    EXPECT_EQ(console_.err, "Showing 3/3 conversations\n");

    fake().clear_requests();
    MemoryConsole page;
    ASSERT_TRUE(ivra({"ivra", "conversation", "list", "--limit", "1", "--offset", "5"}, page).ok());
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/v1/ivra/threads?offset=5&limit=1"});
    // An offset past the end returns no rows: "No results." and "Showing 0/3" both go to standard
    // error.
    EXPECT_EQ(page.out + "|" + page.err, "|No results.\nShowing 0/3 conversations\n");

    MemoryConsole as_json;
    ASSERT_TRUE(ivra({"ivra", "conversation", "list", "--limit", "1", "-o", "json"}, as_json).ok());
    // JSON form prints the reply object, threads plus total, rather than the table.
    EXPECT_EQ(as_json.out, pretty(json::parse(R"({"threads":[{"id":")" + kChurnThread +
                                              R"(","title":"Why did churn_features fail?",)"
                                              R"("updated_at":"2025-06-03T09:12:44Z"}],"total":3})")));
    EXPECT_EQ(as_json.err, "");

    // A reply without a total: no Showing line.
    fake().script({{"method", "GET"}, {"path", "/api/v1/ivra/threads"},
                   {"json", {{"threads", json::array({thread("a-1", nullptr)})}}}});
    MemoryConsole no_total;
    ASSERT_TRUE(ivra({"ivra", "conversation", "list"}, no_total).ok());
    // Columns shrink to their content, and without a total the Showing line is left out.
    EXPECT_EQ(no_total.out, "TITLE  ID   UPDATED\n-      a-1  2025-06-01T00:00:00Z\n");
    EXPECT_EQ(no_total.err, "");
}

// conversation get

TEST_F(CliIvraTest, ConversationGetShowsTheBlockAndTheReadableMessages) {
    // With --id the thread is fetched directly in one request; labels are padded to ten columns,
    // Tokens comes from context_window_stats, and each message prints as "role> text" followed by
    // a blank line.
    ASSERT_TRUE(ivra({"ivra", "conversation", "get", kChurnThread, "--id"}).ok());
    EXPECT_EQ(console_.out,
              "ID:       " + kChurnThread + "\n"
              "Title:    Why did churn_features fail?\n"
              "Updated:  2025-06-03T09:12:44Z\n"
              "Tokens:   1834\n"
              "\n"
              "user> Why did churn_features fail on analytics-prod?\n\n"
              "assistant> The join_orders task could not find the column 'customer_id' in orders.\n\n");
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/v1/ivra/threads/" + kChurnThread});

    // Without --id an identifier is looked up, then fetched.
    fake().clear_requests();
    MemoryConsole twice;
    ASSERT_TRUE(ivra({"ivra", "conversation", "get", kChurnThread}, twice).ok());
    EXPECT_EQ(twice.out, console_.out);
    // Without --id the identifier is first looked up and then fetched, two requests for the same
    // output.
    EXPECT_EQ(calls().size(), 2u);

    MemoryConsole as_json;
    ASSERT_TRUE(ivra({"ivra", "conversation", "get", kInvoiceThread, "--id", "-o", "json"}, as_json).ok());
    json got = json::parse(as_json.out);
    EXPECT_EQ(got["context_window_stats"], json({{"input_tokens", 942}}));
    // JSON form prints the thread object with its keys in the order received, id then title, stats
    // included.
    EXPECT_EQ(as_json.out.rfind("{\n  \"id\": \"" + kInvoiceThread + "\",\n  \"title\"", 0), 0u);
}

TEST_F(CliIvraTest, MessageRenderingRules) {
    // Entries with role exactly "system" or "tool", types function_call or function_call_output,
    // empty content, or that are not objects are skipped; a list of parts uses their text, a
    // missing or non-string role shows as "unknown", and a "text" field stands in for content.
    json messages = json::array({
        {{"role", "system"}, {"content", "system prompt"}},
        {{"role", "tool"}, {"content", "tool text"}},
        {{"role", "assistant"}, {"type", "function_call"}, {"content", "call"}},
        {{"type", "function_call_output"}, {"content", "output"}},
        {{"role", "assistant"}, {"content", json::array({{{"text", "from a list"}}})}},
        {{"content", "no role"}},
        {{"role", 5}, {"content", "numeric role"}},
        "not an object",
        {{"role", "user"}, {"content", ""}},
        {{"role", "System"}, {"content", "only the exact word is skipped"}},
        {{"role", "user"}, {"type", "message"}, {"text", "via text"}},
        {{"role", "us\x1b[31mer"}, {"content", "evil\x1b[2J\r\nline\rtwo"}},
    });
    fake().set_data({{"ivra_threads", json::array({{{"id", "m"}, {"title", nullptr}, {"updated_at", "u"},
                                                    {"messages", messages}}})}});
    ASSERT_TRUE(ivra({"ivra", "conversation", "get", "m", "--id"}).ok());
    EXPECT_EQ(console_.out,
              "ID:       m\nTitle:    -\nUpdated:  u\n\n"
              "assistant> from a list\n\n"
              "unknown> no role\n\n"
              "unknown> numeric role\n\n"
              "System> only the exact word is skipped\n\n"
              "user> via text\n\n"
              "us" + FFFD + "[31mer> evil" + FFFD + "[2J\r\nline" + FFFD + "two\n\n");
}

TEST_F(CliIvraTest, TokensLineAndMessagesPresence) {
    struct Case {
        json extra;
        std::string tail;  // after the Updated line
    };
    // A Tokens line appears only when input_tokens is a non-negative integer fitting 64 bits; a
    // float, string, negative or missing value leaves it out. An empty messages array adds the
    // blank separator line, while a missing one adds nothing.
    const std::vector<Case> cases = {
        {{{"context_window_stats", {{"input_tokens", 0}}}}, "Tokens:   0\n"},
        {{{"context_window_stats", {{"input_tokens", 18446744073709551615ULL}}}}, "Tokens:   18446744073709551615\n"},
        {{{"context_window_stats", {{"input_tokens", 1.5}}}}, ""},
        {{{"context_window_stats", {{"input_tokens", "12"}}}}, ""},
        {{{"context_window_stats", {{"input_tokens", -3}}}}, ""},
        {{{"context_window_stats", {{"max_tokens", 10}}}}, ""},
        {{{"messages", json::array()}}, "\n"},
        {json::object(), ""},
    };
    for (const auto& c : cases) {
        json t = {{"id", "t"}, {"title", "T"}, {"updated_at", "u"}};
        t.update(c.extra);
        fake().set_data({{"ivra_threads", json::array({t})}});
        MemoryConsole console;
        ASSERT_TRUE(ivra({"ivra", "conversation", "get", "t", "--id"}, console).ok());
        EXPECT_EQ(console.out, "ID:       t\nTitle:    T\nUpdated:  u\n" + c.tail) << c.extra.dump();
    }
}

// The rest of the group

TEST_F(CliIvraTest, BareGroupsPrintTheirHelp) {
    // A group named without a subcommand prints its usage on standard output, succeeds, and sends
    // no request.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ivra"}, "Usage: elvora-tools ivra"},
        {{"ivra", "provider"}, "Usage: elvora-tools ivra provider"},
        {{"ivra", "model"}, "Usage: elvora-tools ivra model"},
        {{"ivra", "conversation"}, "Usage: elvora-tools ivra conversation"},
    };
    for (const auto& [words, usage] : cases) {
        MemoryConsole console;
        ASSERT_TRUE(ivra(words, console).ok());
        EXPECT_NE(console.out.find(usage), std::string::npos) << console.out;
    }
    EXPECT_TRUE(resource_requests().empty());
}

// What ivra tui hands to the chat, recorded instead of opening the screen.
struct ChatOpening {
    // The four values ivra tui passes to the chat runner; the defaulted comparison checks all
    // four.
    std::optional<std::string> runtime, model, label, thread;
    friend bool operator==(const ChatOpening&, const ChatOpening&) = default;
};

class RecordedChat {
public:
    // Replaces the global runner with a recorder that stores each opening and returns the given
    // error code, which is empty, meaning success, by default; the lambda keeps this, so it refers
    // to this object until the destructor restores the saved runner.
    explicit RecordedChat(std::error_code answer = {}) : saved_(cli::tui_runner()) {
        cli::tui_runner() = [this, answer](const ElvoraClient&, std::optional<std::string> runtime,
                                           std::optional<std::string> model, std::optional<std::string> label,
                                           std::optional<std::string> thread) {
            openings.push_back({std::move(runtime), std::move(model), std::move(label), std::move(thread)});
            return answer;
        };
    }
    ~RecordedChat() { cli::tui_runner() = saved_; }
    std::vector<ChatOpening> openings;

private:
    cli::TuiRunner saved_;
};

TEST_F(CliIvraTest, TuiResolvesRuntimeModelLabelAndThreadBeforeTheScreenOpens) {
    struct Case {
        std::vector<std::string> words;
        ChatOpening expected;
    };
    // The label is "workspace:" plus the workspace option as typed, even beside --uuid; --resume
    // and --conversation resolve the thread before the runner is called.
    const std::vector<Case> cases = {
        {{"--workspace", "alice-dev", "--provider", "heron ai", "--model", "HR Small 2"},
         {kAliceDev, "hr-small-2", "workspace:alice-dev", std::nullopt}},
        // The label is the option as typed; --uuid alone gives none.
        {{"--uuid", kAliceDev}, {kAliceDev, std::nullopt, std::nullopt, std::nullopt}},
        {{"--uuid", kAliceDev, "--workspace", "whatever"}, {kAliceDev, std::nullopt, "workspace:whatever", std::nullopt}},
        {{"--resume"}, {std::nullopt, std::nullopt, std::nullopt, kChurnThread}},
        {{"--conversation", kInvoiceThread}, {std::nullopt, std::nullopt, std::nullopt, kInvoiceThread}},
    };
    for (const auto& c : cases) {
        RecordedChat chat;
        std::vector<std::string> words{"ivra", "tui"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        MemoryConsole console;
        auto status = ivra(words, console);
        ASSERT_TRUE(status.ok()) << error_of(status);
        ASSERT_EQ(chat.openings.size(), 1u) << words.back();
        EXPECT_EQ(chat.openings[0], c.expected) << words.back();
        EXPECT_EQ(console.out, "") << "the chat has no output of its own";
    }
}

TEST_F(CliIvraTest, TuiFailuresEndTheCommandBeforeTheScreenOpens) {
    RecordedChat chat;
    // Each resolution failure ends the command before the runner is called, so nothing is
    // recorded.
    EXPECT_EQ(error_of(ivra({"ivra", "tui", "--workspace", "nobody"})), "no workspace found with title 'nobody'");
    EXPECT_EQ(error_of(ivra({"ivra", "tui", "--model", "nonesuch"})).rfind("no ivra model found matching", 0), 0u);
    fake().set_data({{"ivra_threads", json::array()}});
    EXPECT_EQ(error_of(ivra({"ivra", "tui", "--resume"})), "no conversation found with title '(most recent)'");
    EXPECT_TRUE(chat.openings.empty());

    // An error code returned by the runner becomes the command's error, carrying that code's
    // message.
    RecordedChat broken(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(error_of(ivra({"ivra", "tui"})), std::make_error_code(std::errc::io_error).message());
}

}  // namespace
}  // namespace elvora::testing
