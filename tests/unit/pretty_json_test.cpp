// The pretty writer against the tree it replaces: for every kind of value the
// front ends print, its text must be byte for byte `to_output(v).dump(2)`.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/common.hpp"
#include "cli_console.hpp"
#include "core/ivra_models.hpp"
#include "core/models.hpp"
#include "core/pretty_json.hpp"
#include "mcp/tools/support.hpp"

namespace elvora {
namespace {

// The text, or the nlohmann error a failed write throws.
template <class F>
std::string outcome(F write) {
    // Both writers run through this, so a throwing write is compared by its message and the
    // invalid UTF-8 cases can expect identical failures.
    try {
        return write();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The test passes only when written equals tree byte for byte, errors included.
struct Case {
    std::string name;
    std::string tree;     // to_output(v).dump(2)
    std::string written;  // pretty_json(v)
};

template <class T>
Case both(std::string name, const T& value) {
    // Each side catches its own exception, so one writer throwing does not stop the other's
    // outcome from being recorded.
    return {std::move(name), outcome([&] { return to_output(value).dump(2); }),
            outcome([&] { return pretty_json(value); })};
}

template <class T>
T read(const std::string& text) {
    auto r = decode_document<T>(text);
    // A failed decode is reported but not fatal. The case then runs with a default-constructed T,
    // so one bad fixture does not hide the rest.
    if (!r.ok()) ADD_FAILURE() << r.error() << " reading " << text;
    return r.ok() ? std::move(r.value()) : T{};
}

// Free-form values are obtained by decoding them as the error member of an otherwise complete
// FlowRun. If the decode fails or the error is absent, this falls back to a default RawJson.
RawJson raw(const std::string& text) { return read<FlowRun>(R"({"name":"n","flow":"f","build_uuid":"b",)"
                                                           R"("runtime_uuid":"r","status":"s","created_at":"c",)"
                                                           R"("error":)" + text + "}")
                                                  .error.value_or(RawJson()); }

// Free-form values in the shapes their trees print differently from their
// text: keys out of order and repeated, escapes in keys and strings, raw
// UTF-8, surrogate pairs, every kind of number.
const std::string kFreeForm =
    R"({"b":1,"a":{"z":[],"y":{},"x":[{}],"w":[[]]},"b":2,"B":[true,false,null],)"
    R"("\u00e9t\u00e9":"\u00e9","\u0000k":"\"q\" \\ \/ \b\f\n\r\t \u0001\u001f\u007f",)"
    R"("emoji \ud83d\ude00":"\ud83d\ude00 h\u00e9llo \u20ac \u2028","":"",)"
    R"("n":[0,-0,1,-1,1e5,1E5,1.5,-1.5e-7,0.1,1.0,-0.0,2e-308,1e-400,123456789012345678901234567890,)"
    R"(18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,)"
    R"(9007199254740993,3.141592653589793238462643383279]})";

// `depth` containers around an object: depth + 1 levels.
std::string nested(std::size_t depth) {
    std::string text;
    // Openers alternate: even i opens {"k": and odd i opens [1, . The closing loop walks i back
    // down, so each closer matches its opener. For example, nested(2) gives
    // {"k":[1,{"z":0,"a":"deep"}]}.
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? R"({"k":)" : "[1,";
    text += R"({"z":0,"a":"deep"})";
    for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "}" : "]";
    return text;
}

std::string many_members() {
    std::string text = "{";
    // Keys are written from k99 down to k0 so they arrive in reverse order. k5 and k50 are then
    // repeated with different values, so both writers must settle order and repeats the same way.
    for (int i = 99; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + R"("k5":"again","k50":[]})";
}

// Sets a quoted title that needs escaping, and a timeout of 4294967295, the largest 32-bit
// unsigned value.
Runtime full_runtime() {
    Runtime r;
    r.uuid = "u";
    r.id = "i";
    r.title = "Sales \"EU\"";
    r.kind = RuntimeKind::Deployment;
    r.project_uuid = "p";
    r.environment_uuid = "e";
    r.build_uuid = "b";
    r.created_at = "c";
    r.updated_at = "u";
    r.health = "running";
    r.paused = true;
    r.profile = "default";
    r.git_branch_base = "main";
    r.git_branch = "dev";
    r.enable_automations = false;
    r.auto_snooze_timeout_minutes = 4294967295u;
    return r;
}

// These five text fields get empty text rather than staying absent, so both writers must print ""
// where the default runtime gives their absent form.
Runtime empty_texts_runtime() {
    Runtime r;
    r.build_uuid = "";
    r.health = "";
    r.profile = "";
    r.git_branch_base = "";
    r.git_branch = "";
    return r;
}

FlowRun run_with(std::optional<RawJson> error) {
    // The seventh positional member is the optional error that the cases vary.
    FlowRun run{"n", "f", "b", "r", "failed", "c", std::move(error)};
    return run;
}

Conversation conversation(OptionalText title, std::optional<std::vector<RawJson>> messages,
                          std::optional<RawJson> stats) {
    Conversation c;
    c.id = "t";
    c.title = std::move(title);
    c.updated_at = "u";
    c.messages = std::move(messages);
    c.context_window_stats = std::move(stats);
    return c;
}

TEST(PrettyJson, WritesTheTextOfTheOrderedTree) {
    // Decoded once and reused by several cases below.
    const RawJson free_form = raw(kFreeForm);
    // Built directly as a tree so it can hold NaN, which JSON text cannot carry, along with
    // negative zero and the 64-bit integer extremes.
    Json hand_built = {{"zeta", {1, -2, 1e5, -0.0, 1.5, std::numeric_limits<double>::quiet_NaN()}},
                       {"alpha", {{"y", nullptr}, {"x", Json::object()}}},
                       {"empty", Json::array()},
                       {"u", std::numeric_limits<std::uint64_t>::max()},
                       {"i", std::numeric_limits<std::int64_t>::min()},
                       {"t\u00e9xt", "tab\there"}};
    FlowRunList runs;
    // The three runs cover an absent error, a free-form error and an empty-object error.
    runs.items = {run_with(std::nullopt), run_with(free_form), run_with(raw("{}"))};
    runs.truncated = true;
    IvraProvider provider{"p", "Provider", "m1", {{"m1", "Model One"}, {"m2", "Model \u00e9"}}};
    IvraChatResponse interrupted{"partial", "t1", IvraStreamStatus::Interrupted, std::string("stream broke")};

    // Absent, empty and present pairs recur (project path, conversation title), so the writer must
    // keep null and "" apart exactly as the tree does. The last three cases compare the error
    // text, since the tree throws on them.
    const std::vector<Case> cases = {
        both("runtime with absent optional texts", Runtime{}),
        both("runtime with empty optional texts", empty_texts_runtime()),
        both("runtime with every field", full_runtime()),
        both("runtimes", std::vector<Runtime>{full_runtime(), Runtime{}}),
        both("no runtimes", std::vector<Runtime>{}),
        both("environment", Environment{"u", "i", "t"}),
        both("project without path", Project{"u", "i", "t", std::nullopt, "r"}),
        both("project with empty path", Project{"u", "i", "t", "", "r"}),
        both("project with path", Project{"u", "i", "t", "a/b", "r"}),
        both("flows", std::vector<Flow>{{"etl"}, {"load \u00e9"}}),
        both("flow run without error", run_with(std::nullopt)),
        both("flow run with free-form error", run_with(free_form)),
        both("flow run with scalar error", run_with(raw(R"("boom")"))),
        both("flow run with empty array error", run_with(raw("[]"))),
        both("flow run with nested error at the depth limit", run_with(raw(nested(126)))),
        both("flow run with many members", run_with(raw(many_members()))),
        both("flow run list", runs),
        both("empty flow run list", FlowRunList{}),
        both("trigger", FlowRunTrigger{"e", "manual"}),
        both("providers", std::vector<IvraProvider>{provider, IvraProvider{"q", "Q", "", {}}}),
        both("conversation without messages", conversation(std::nullopt, std::nullopt, std::nullopt)),
        both("conversation with empty title and messages", conversation("", std::vector<RawJson>{}, std::nullopt)),
        both("conversation with messages and stats",
             conversation("Title", std::vector<RawJson>{raw("null"), raw("true"), raw("0"), raw("-0"), raw("{}"),
                                                        raw(R"({"role":"user","content":[{"type":"text","text":"hi"}],"role":"assistant"})"),
                                                        free_form},
                          raw(R"({"used":10,"limit":100.5})"))),
        both("conversation list",
             ConversationList{{conversation("a", std::nullopt, std::nullopt),
                               conversation(std::nullopt, std::vector<RawJson>{raw("[]")}, raw("{}"))},
                              7}),
        both("chat response", IvraChatResponse{"Hello", "t1", IvraStreamStatus::Completed, std::nullopt}),
        both("interrupted chat response", interrupted),
        both("profiles", std::vector<std::string>{"default", "with \"quotes\" and \\", "\x01\x7f"}),
        both("hand-built value", hand_built),
        both("hand-built free-form value", RawJson(hand_built)),
        both("text", std::string("line\nbreak \xE2\x82\xAC")),
        both("invalid UTF-8 in a record", Environment{"u", "i", "bad \xff title"}),
        both("truncated UTF-8 in a free-form key", Json{{"ok", 1}, {"cut \xE2\x82", 2}}),
        both("invalid UTF-8 in a list", std::vector<std::string>{"fine", "\xC0\xAF"}),
    };
    // EXPECT_EQ keeps going after a mismatch, so every failing case is reported by name.
    for (const Case& c : cases) EXPECT_EQ(c.written, c.tree) << c.name;
}

TEST(PrettyJson, TextThatIsNotUtf8FailsAsTheTreeDid) {
    const Environment bad{"u", "i", "bad \xff title"};
    // 0xFF sits at index 4 of the title, right after the four bytes of "bad ".
    const std::string expected = "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF";

    // The tool path returns the same message with a prefix, as a ToolError rather than a thrown
    // exception.
    auto result = mcp::json_result(bad);
    ASSERT_TRUE(std::holds_alternative<mcp::ToolError>(result));
    EXPECT_EQ(std::get<mcp::ToolError>(result).message, "JSON serialization error: " + expected);

    testing::MemoryConsole console;
    // On the command line the failure comes back as a status. console.out must stay empty, so no
    // partial document is printed.
    auto status = cli::print_json(console, bad);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, expected);
    EXPECT_EQ(console.out, "");
}

TEST(PrettyJson, CommandLineAndToolsPrintTheSameText) {
    const FlowRun run = run_with(raw(kFreeForm));
    // The tree's two-space text is the reference both front ends must match.
    const std::string expected = to_output(run).dump(2);

    auto result = mcp::json_result(run);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), expected);

    testing::MemoryConsole console;
    ASSERT_TRUE(cli::print_json(console, run).ok());
    // print_json adds one trailing newline; the tool result has none.
    EXPECT_EQ(console.out, expected + "\n");
}

}  // namespace
}  // namespace elvora
