// validate() and View read documents in place; they must tell exactly what
// parse() and its tree tell: the same errors at the same places, the same
// values, ends, keys and key ends.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/raw_json.hpp"

namespace elvora::json {
// Only a declaration here; gtest uses it to print Positions in failure messages.
void PrintTo(const Position& p, std::ostream* os);
}  // namespace elvora::json

namespace {

using elvora::RawJson;
using elvora::json::Node;
using elvora::json::Position;
using elvora::json::View;
using Kind = Node::Kind;
using nlohmann::json;

// Compares a View with the tree node of the same value, everything included.
void expect_same(const View& view, const Node& node, const std::string& where) {
    // Recurses through every nested value and extends the trace path, for example root[1].k. The
    // ASSERT on kind returns from this call before the wrong accessor is read.
    SCOPED_TRACE(where);
    ASSERT_EQ(view.kind(), node.kind);
    EXPECT_EQ(view.end(), node.end);
    // unexpected is found by argument-dependent lookup in elvora::json for both View and Node.
    EXPECT_EQ(unexpected(view), unexpected(node));
    switch (node.kind) {
        case Kind::Bool: EXPECT_EQ(view.boolean(), node.boolean); break;
        case Kind::PosInt: EXPECT_EQ(view.pos_int(), node.pos_int); break;
        case Kind::NegInt: EXPECT_EQ(view.neg_int(), node.neg_int); break;
        // Floats are compared bit for bit, so -0.0 against 0.0 counts as a mismatch, which a plain
        // double comparison would miss.
        case Kind::Float: EXPECT_EQ(std::bit_cast<std::uint64_t>(view.number()), std::bit_cast<std::uint64_t>(node.number)); break;
        case Kind::String: EXPECT_EQ(view.string(), node.string); break;
        case Kind::Array: {
            // The size is asserted first so that node.items[i] stays in range inside the loop.
            ASSERT_EQ(view.items().size(), node.items.size());
            EXPECT_EQ(view.items().empty(), node.items.empty());
            std::size_t i = 0;
            for (const View& item : view.items()) {
                expect_same(item, node.items[i], where + "[" + std::to_string(i) + "]");
                ++i;
            }
            break;
        }
        case Kind::Object: {
            ASSERT_EQ(view.members().size(), node.members.size());
            std::size_t i = 0;
            for (const View::Member& member : view.members()) {
                const Node::Member& expected = node.members[i];
                EXPECT_EQ(member.key, expected.key);
                EXPECT_EQ(member.key_end(), expected.key_end);
                expect_same(member.value, expected.value, where + "." + expected.key);
                ++i;
            }
            break;
        }
        case Kind::Null: break;
    }
}

// Checks one text both ways; true when it is a valid document.
bool check_agreement(const std::string& text) {
    // parse and validate must agree on validity, and when both reject, on message and position.
    // When both accept, the View built over the text must match the tree in every nested value,
    // and its untyped value must match too. The function returns true only when both accept, so
    // callers count only texts both readers accept as valid.
    SCOPED_TRACE(text.substr(0, 200));
    auto tree = elvora::json::parse(text);
    auto invalid = elvora::json::validate(text);
    EXPECT_EQ(invalid.has_value(), !tree.ok());
    if (!tree.ok()) {
        if (invalid) {
            EXPECT_EQ(invalid->message, tree.error().message);
            EXPECT_EQ(invalid->at, tree.error().at);
        }
        return false;
    }
    // View::root is built only over text that validate accepted; the disagreement itself was
    // already reported above.
    if (invalid) return false;
    View root = View::root(text);
    expect_same(root, tree.value(), "root");
    EXPECT_EQ(to_untyped(root), to_untyped(tree.value()));
    return true;
}

// The cases cover whitespace and CRLF, numbers at and one past the integer limits, underflow,
// every escape, duplicate keys, deep nesting, and brackets and escaped quotes inside strings that
// a value skipper must not count.
TEST(JsonView, ReadsEveryValueAsTheTreeDoes) {
    const std::string documents[] = {
        "null",
        " \r\n\ttrue \n",
        "false",
        "[]",
        "{}",
        "[ ]",
        "{ \n }",
        "\"\"",
        "0",
        "-0",
        "-0.0",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e-400",
        "1.5E+3",
        "[0,-1,2.5,1e2,true,false,null,\"s\",[],{}]",
        "{\"a\\\"b\\\\c\":\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\",\"\":\"\"}",
        "{\"name\": \"a\", \"id\": 1,\r\n \"name\": \"b\"}",
        "{\"id\": 7,\r\n  \"tags\": [\"a\", {\"k\": null}],\n\n  \"e\": {}  }",
        "[[[[[\"deep\"]]]], {\"a\": {\"b\": {\"c\": [1, [2, [3]]]}}}]",
        "[\"[\", \"]\", \"{\", \"}\", \"\\\"]\", \"\\\\\", \",\"]",
        "{\"k\": \"x\\\\\"}",
        "  \n\n  [\n1\n,\n2\n]\n",
    };
    for (const std::string& text : documents) EXPECT_TRUE(check_agreement(text));
}

TEST(JsonView, ValidationRejectsWithTheTreesErrors) {
    const std::string documents[] = {
        "", "[1,", "{\"a\":1,}", "[1 2]", "01", "1e400", "\"\\uD800\"", "\"a\nb\"", "[1]\n\n x",
        std::string(200, '['), "{\"a\":" + std::string(130, '[') , "[\"\\u12G4\"]",
    };
    for (const std::string& text : documents) EXPECT_FALSE(check_agreement(text));
}

// Mutated documents: whatever parse() says, validate() and View say the same.
TEST(JsonView, MutatedDocumentsReadTheSameBothWays) {
    const std::string seeds[] = {
        "{\"a\": [1, -2.5e+3, 0, true, false, null],\n \"b\": \"x\\\\\\\"\\u00e9\", \"c\": {\"d\": [[], {}]}}",
        "[{\"k\": \"\\uD83D\\uDE00\"},\r\n 18446744073709551615, -9223372036854775808, 0.5E-2, \"[{\\\"\"]",
    };
    const std::string alphabet = "{}[]:,\"\\ \t\r\n0123456789-+.eEtrufalsnuDCx/\x01\x7f";
    // A fixed seed keeps the mutations reproducible.
    std::mt19937 rng(4242);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = seeds[pick(std::size(seeds))];
        // pick(3) yields 0 to 2 edits, so some rounds check an unchanged seed.
        for (std::size_t edits = pick(3); edits > 0; --edits) {
            char c = alphabet[pick(alphabet.size())];
            std::size_t at = pick(text.size() + 1);
            switch (pick(3)) {
                case 0: text.insert(at, 1, c); break;
                case 1: if (at < text.size()) text[at] = c; break;
                default: if (at < text.size()) text.erase(at, 1); break;
            }
        }
        if (check_agreement(text)) ++accepted;
        // The loop stops at the first failing text, so one disagreement does not flood the output
        // with thousands of traces.
        if (::testing::Test::HasFailure()) break;
    }
    // More than 500 of the 5000 texts must be valid, so the View comparison is actually exercised.
    EXPECT_GT(accepted, 500);
}

// items() must step over each nested value whole. The "]}" inside a string and the nested brackets
// must not end an item early. source() returns exactly the item's bytes, without the spaces after
// commas.
TEST(JsonView, ItemsAndMembersStepOverNestedValuesWhole) {
    const std::string text = R"([{"a":[1,{"b":"]}"}]}, "x", [[]], {"c":{}}])";
    ASSERT_FALSE(elvora::json::validate(text));
    std::vector<std::string> sources;
    for (const View& item : View::root(text).items()) sources.emplace_back(item.source());
    EXPECT_EQ(sources, (std::vector<std::string>{R"({"a":[1,{"b":"]}"}]})", R"("x")", "[[]]", R"({"c":{}})"}));
}

TEST(RawJson, KeepsCompactTextInOriginalOrder) {
    struct Case {
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {"null", "null"},
        {" [ ] ", "[]"},
        {"{ \"b\" : 1 ,\n \"a\" : [ 1 , 2 ] , \"b\" : 2 }", R"({"b":1,"a":[1,2],"b":2})"},
        {R"([ "a b" , "\" ]" , "\\" , "\u0020" ])", R"(["a b","\" ]","\\","\u0020"])"},
        {"-0.50e+1", "-0.50e+1"},
        {"\"twelve bytes\"", "\"twelve bytes\""},        // 14: on the heap
        {"\"ten bytes\" ", "\"ten bytes\""},             // 11: inside
        {"[1,2,3,4,5,6]", "[1,2,3,4,5,6]"},              // 13: on the heap
        {"[1,2,3,4,5]", "[1,2,3,4,5]"},                  // 11
        {"[1,2,3,4,56]", "[1,2,3,4,56]"},                // 12, the most kept inside
        {"[" + std::string(40, ' ') + "1]", "[1]"},      // a large source, a small text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_FALSE(elvora::json::validate(c.source));
        RawJson raw = RawJson::from_view(View::root(c.source));
        EXPECT_EQ(raw.text(), c.text);
        EXPECT_EQ(raw.json(), json::parse(c.source));  // keys sorted, the last of a repeated key kept
        RawJson copy = raw;
        RawJson moved = std::move(copy);
        EXPECT_EQ(moved.text(), c.text);
        EXPECT_EQ(copy.text(), "null");  // NOLINT: a moved-from value is null
        copy = moved;
        // Assigning a default RawJson leaves a null value.
        moved = RawJson();
        EXPECT_EQ(copy.text(), c.text);
        EXPECT_TRUE(moved.is_null());
    }
}

// The stored text keeps the repeated "n", but comparisons, dump, type, operator[] and contains
// answer as the parsed json does. So "n" reads -2, the last value, and a missing key reads as
// null.
TEST(RawJson, AnswersLikeTheJsonItStandsFor) {
    const std::string source = R"({"n":1,"s":"x","n":-2,"a":[true]})";
    RawJson raw = RawJson::from_view(View::root(source));
    const json expected = json::parse(source);
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(raw.dump(), expected.dump());
    EXPECT_EQ(raw.type(), json::value_t::object);
    EXPECT_TRUE(raw.is_object());
    EXPECT_EQ(raw["n"], -2);
    EXPECT_EQ(raw["missing"], json());
    EXPECT_TRUE(raw.contains("a"));
    EXPECT_FALSE(raw.contains("b"));
    const json converted = raw;
    EXPECT_EQ(converted, expected);

    RawJson built = json{{"b", {1, 2.5, "t"}}, {"a", nullptr}};
    // Built from a json, the text is that json's compact dump, with keys in sorted order.
    EXPECT_EQ(built.text(), R"({"a":null,"b":[1,2.5,"t"]})");
    EXPECT_EQ(RawJson(json(7)).get<int>(), 7);
    EXPECT_EQ(RawJson().type(), json::value_t::null);
}

}  // namespace
