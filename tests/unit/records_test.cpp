/*
 * Tests how the record types are read from JSON text with decode_document and written back with
 * to_output, pinning each exact error message together with its line and column. Most cases start
 * from the shared minimal Runtime body kRuntime and alter it through small helpers. read_error
 * turns every result into one string, either "<ok>" or the error text, so that table-driven cases
 * compare a single value. The cases cover defaults for absent members, second input keys,
 * duplicate and missing fields, the positional array form, the fixed key order of written records,
 * and sorted output of free-form JSON.
 */
#include <gtest/gtest.h>

#include "core/models.hpp"

namespace elvora {
namespace {

const char* kRuntime = R"({"uuid":"u1","id":"i1","title":"Sales","kind":"workspace","project_uuid":"p",
"environment_uuid":"e","created_at":"c","updated_at":"u"})";

// Builds a runtime body with one member replaced or added.
std::string runtime_with(const std::string& extra) {
    std::string body = kRuntime;
    // Dropping the closing brace and appending ",extra}" places the new member after every member
    // of kRuntime; for example "paused":true gives ...,"updated_at":"u","paused":true}. A member
    // repeated this way is therefore seen second.
    body.pop_back();
    return body + "," + extra + "}";
}

template <class T>
std::string read_error(const std::string& body) {
    auto r = decode_document<T>(body);
    // The "<ok>" sentinel lets success and failure share one string column in the case tables.
    return r.ok() ? "<ok>" : r.error();
}

// Absent optional members read as false or empty. Output writes every field in a fixed order that
// is not the input order (build_uuid comes before created_at), with absent ones as null, except
// paused, which is written as false.
TEST(RuntimeRecord, MinimalBodyReadsWithDefaultsAndWritesEveryField) {
    auto r = decode_document<Runtime>(kRuntime);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->paused);
    EXPECT_FALSE(r->health.has_value());
    EXPECT_EQ(to_output(r.value()).dump(),
              R"({"uuid":"u1","id":"i1","title":"Sales","kind":"workspace","project_uuid":"p","environment_uuid":"e",)"
              R"("build_uuid":null,"created_at":"c","updated_at":"u","health":null,"paused":false,"profile":null,)"
              R"("git_branch_base":null,"git_branch":null,"enable_automations":null,"auto_snooze_timeout_minutes":null})");
}

TEST(RuntimeRecord, SecondKeysReadIntoTheirFieldsAndWriteUnderTheFirst) {
    // profile_name, base_git_branch and working_git_branch are read as second names of fields;
    // only the first names are written. Unknown members, nested ones included, are skipped on read
    // and dropped on output.
    auto r = decode_document<Runtime>(runtime_with(
        R"("profile_name":"default","base_git_branch":"main","working_git_branch":"dev","unknown":{"x":[1,2]})"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->profile, "default");
    EXPECT_EQ(r->git_branch_base, "main");
    EXPECT_EQ(r->git_branch, "dev");
    auto out = to_output(r.value());
    EXPECT_EQ(out["profile"], "default");
    EXPECT_FALSE(out.contains("profile_name"));
    EXPECT_FALSE(out.contains("unknown"));
}

TEST(RuntimeRecord, ValueRules) {
    struct Case {
        std::string extra;
        std::string error;  // "<ok>" when it reads
    };
    const std::vector<Case> cases = {
        {R"("paused":true)", "<ok>"},
        {R"("paused":null)", "invalid type: null, expected a boolean at line 2 column 70"},
        {R"("paused":"false")", "invalid type: string \"false\", expected a boolean at line 2 column 73"},
        {R"("health":null)", "<ok>"},
        {R"("auto_snooze_timeout_minutes":4294967295)", "<ok>"},
        {R"("auto_snooze_timeout_minutes":4294967296)",
         "invalid value: integer `4294967296`, expected u32 at line 2 column 97"},
        {R"("auto_snooze_timeout_minutes":-1)", "invalid value: integer `-1`, expected u32 at line 2 column 89"},
        {R"("auto_snooze_timeout_minutes":30.5)",
         "invalid type: floating point `30.5`, expected u32 at line 2 column 91"},
        {R"("enable_automations":null)", "<ok>"},
        {R"("git_branch":"a","working_git_branch":"b")", "duplicate field `git_branch` at line 2 column 94"},
        {R"("profile":"a","profile_name":"b")", "duplicate field `profile` at line 2 column 85"},
        {R"("build_uuid":7)", "invalid type: integer `7`, expected a string at line 2 column 71"},
    };
    // Streaming c.extra names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(read_error<Runtime>(runtime_with(c.extra)), c.error) << c.extra;
}

TEST(RuntimeRecord, KindVariants) {
    auto with_kind = [](const std::string& kind) {
        std::string body = kRuntime;
        auto at = body.find("\"workspace\"");
        // 11 is the length of "workspace" including its two quotes, so the replacement swaps the
        // whole JSON string token.
        return body.replace(at, 11, kind);
    };
    EXPECT_EQ(read_error<Runtime>(with_kind(R"("deployment")")), "<ok>");
    // A variant also reads in map form with the variant name as its key.
    EXPECT_EQ(decode_document<Runtime>(with_kind(R"({"deployment":null})"))->kind, RuntimeKind::Deployment);
    // Variant names are matched case-sensitively.
    EXPECT_EQ(read_error<Runtime>(with_kind(R"("Workspace")")),
              "unknown variant `Workspace`, expected `workspace` or `deployment` at line 1 column 57");
    EXPECT_NE(read_error<Runtime>(with_kind("1")), "<ok>");
}

// A missing field is reported at the object's end (column 13 is just past the closing brace), and
// the first missing field in declared order is the one named.
TEST(RuntimeRecord, MissingFieldsAreReportedInDeclaredOrder) {
    EXPECT_EQ(read_error<Runtime>(R"({"title":"x"})"), "missing field `uuid` at line 1 column 13");
    EXPECT_EQ(read_error<Runtime>(R"({"uuid":"a","id":"b","title":"c","kind":"workspace"})"),
              "missing field `project_uuid` at line 1 column 52");
    EXPECT_EQ(read_error<std::vector<Runtime>>("[]"), "<ok>");
    std::string list = std::string("[") + kRuntime + "," + kRuntime + ",{\"id\":\"x\"}]";
    // rfind(..., 0) == 0 is a prefix test; the error comes from the third list element, the first
    // two being complete.
    EXPECT_EQ(read_error<std::vector<Runtime>>(list).rfind("missing field `uuid`", 0), 0u);
}

TEST(RuntimeRecord, ArrayForm) {
    // The positional form follows the same order as output: ten elements through health are
    // enough, and the six after them are optional.
    const std::string ten = R"(["u","i","t","deployment","p","e",null,"c","u","running")";
    auto r = decode_document<Runtime>(ten + "]");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, RuntimeKind::Deployment);
    EXPECT_FALSE(r->paused);
    // The added elements fill paused, profile, git_branch_base, git_branch, enable_automations and
    // auto_snooze_timeout_minutes in that order, so 30 lands in the last of them.
    auto full = decode_document<Runtime>(ten + R"(,true,"prof","main","dev",false,30])");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->auto_snooze_timeout_minutes, 30u);
    // Three elements are too few; the message states the full count of 16, and 17 elements also
    // fail.
    EXPECT_EQ(read_error<Runtime>(R"(["u","i","t"])"),
              "invalid length 3, expected struct Runtime with 16 elements at line 1 column 13");
    EXPECT_NE(read_error<Runtime>(ten + R"(,true,"prof","main","dev",false,30,1])"), "<ok>");
}

TEST(Records, EnvironmentProjectFlowAndTrigger) {
    EXPECT_EQ(read_error<Environment>(R"({"uuid":"u","id":"i","title":"t"})"), "<ok>");
    EXPECT_EQ(read_error<Environment>(R"({"uuid":"u","id":5,"title":"t"})"),
              "invalid type: integer `5`, expected a string at line 1 column 18");
    // A JSON value that is not an object or array is rejected as a whole.
    EXPECT_EQ(read_error<Environment>(R"("x")"), "invalid type: string \"x\", expected struct Environment at line 1 column 3");

    // created_at is not a Project field, so it is skipped, and path, when absent, is written as
    // null; p1 and p2 therefore write identical output.
    auto p1 = decode_document<Project>(R"({"uuid":"u","id":"i","title":"t","repository_uuid":"r","created_at":1})");
    auto p2 = decode_document<Project>(R"({"uuid":"u","id":"i","title":"t","path":null,"repository_uuid":"r"})");
    ASSERT_TRUE(p1.ok() && p2.ok());
    EXPECT_EQ(to_output(p1.value()).dump(), R"({"uuid":"u","id":"i","title":"t","path":null,"repository_uuid":"r"})");
    EXPECT_EQ(to_output(p2.value()).dump(), to_output(p1.value()).dump());
    EXPECT_EQ(read_error<Project>(R"({"uuid":"u","id":"i","title":"t"})"),
              "missing field `repository_uuid` at line 1 column 33");
    // In array form path is positional, so four elements are one short of the five required.
    EXPECT_EQ(read_error<Project>(R"(["u","i","t",null])"),
              "invalid length 4, expected struct Project with 5 elements at line 1 column 18");

    EXPECT_EQ(read_error<Flow>(R"({"name":"a","name":"a"})"), "duplicate field `name` at line 1 column 18");
    // The Flow array form needs exactly its one element.
    EXPECT_EQ(read_error<Flow>(R"([])"), "invalid length 0, expected struct Flow with 1 element at line 1 column 2");
    EXPECT_EQ(read_error<FlowRunTrigger>(R"({"event_uuid":"e"})"), "missing field `event_type` at line 1 column 18");
    // Elements of a string list may not be null.
    EXPECT_EQ(read_error<std::vector<std::string>>(R"(["a",null])"),
              "invalid type: null, expected a string at line 1 column 9");
}

// error holds any JSON value: null reads as absent and is written as null, while {} stays {}.
// Objects are sorted by key at every depth; arrays keep their order and numbers are written as
// read.
TEST(Records, FlowRunErrorKeepsAnyValueSorted) {
    const std::string base = R"({"name":"n","flow":"f","build_uuid":"b","runtime_uuid":"r","status":"s","created_at":"c")";
    auto none = decode_document<FlowRun>(base + R"(,"error":null})");
    auto empty = decode_document<FlowRun>(base + R"(,"error":{}})");
    auto sorted = decode_document<FlowRun>(base + R"(,"error":{"b":1,"a":"x","c":[1.5,-2,{"z":1,"y":2}]}})");
    ASSERT_TRUE(none.ok() && empty.ok() && sorted.ok());
    EXPECT_FALSE(none->error.has_value());
    EXPECT_EQ(to_output(none.value())["error"].dump(), "null");
    EXPECT_EQ(to_output(empty.value())["error"].dump(), "{}");
    EXPECT_EQ(to_output(sorted.value())["error"].dump(), R"({"a":"x","b":1,"c":[1.5,-2,{"y":2,"z":1}]})");
}

TEST(Records, FlowRunListRules) {
    struct Case {
        std::string body;
        std::string error;
    };
    // truncated may be omitted but not null, items is required, and [[]] is the array form with
    // items in first place.
    const std::vector<Case> cases = {
        {R"({"items":[]})", "<ok>"},
        {R"({"items":[],"truncated":true})", "<ok>"},
        {R"({"items":[],"truncated":null})", "invalid type: null, expected a boolean at line 1 column 28"},
        {R"({"items":[],"truncated":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 30"},
        {R"({"truncated":false})", "missing field `items` at line 1 column 19"},
        {R"({})", "missing field `items` at line 1 column 2"},
        {R"([[]])", "<ok>"},
        {R"({"items":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<FlowRunList>(c.body), c.error) << c.body;
    // Output always uses the object form, writing the default truncated as false.
    EXPECT_EQ(to_output(decode_document<FlowRunList>("[[]]").value()).dump(), R"({"items":[],"truncated":false})");
}

TEST(Records, PrettyOutputUsesTwoSpaces) {
    auto r = decode_document<FlowRunList>(R"({"items":[{"name":"n","flow":"f","build_uuid":"b","runtime_uuid":"r",
        "status":"s","created_at":"c","error":{}}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    // dump(2) indents by two spaces per level, keeping the fixed field order.
    EXPECT_EQ(to_output(r.value()).dump(2),
              "{\n  \"items\": [\n    {\n      \"name\": \"n\",\n      \"flow\": \"f\",\n      \"build_uuid\": \"b\",\n"
              "      \"runtime_uuid\": \"r\",\n      \"status\": \"s\",\n      \"created_at\": \"c\",\n"
              "      \"error\": {}\n    }\n  ],\n  \"truncated\": false\n}");
}

// A free-form object keeps its members sorted by key bytes on output, and a
// very wide one is written in one pass (a per-member lookup would take
// minutes for this many members).
TEST(RecordsTest, WideFreeFormObjectsAreWrittenSortedInOnePass) {
    Json wide = Json::object();
    constexpr int count = 300000;
    // Keys are inserted in descending order, so any ascending order in the output comes from
    // to_output and not from insertion.
    for (int i = count - 1; i >= 0; --i) wide["k" + std::to_string(i)] = i;
    wide["nested"] = Json{{"b", 1}, {"A", 2}, {"a", Json::array({Json{{"z", 0}, {"y", 1}}})}};
    OrderedJson out = to_output(wide);
    // The extra member is "nested".
    ASSERT_EQ(out.size(), static_cast<std::size_t>(count) + 1);
    std::string previous;
    bool sorted = true;
    for (const auto& [key, value] : out.items()) {
        // A strict < check also proves that no key appears twice; byte order places "k10" before
        // "k2".
        sorted = sorted && previous < key;
        previous = key;
    }
    EXPECT_TRUE(sorted);
    EXPECT_EQ(out["k42"], 42);
    // In byte order "A" sorts before "a", and objects inside arrays are sorted as well.
    EXPECT_EQ(out["nested"].dump(), R"({"A":2,"a":[{"y":1,"z":0}],"b":1})");
}

}  // namespace
}  // namespace elvora
