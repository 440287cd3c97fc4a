/*
 * Tests for the JSON reader. parse() must build a Node tree that reads, through to_untyped, as
 * nlohmann::json reads the same text. Nodes must keep unsigned, signed and float kinds with exact
 * values, decode escapes to UTF-8 bytes, and report each failure as a message plus a line/column
 * Position. parse_ok and position_after are helpers shared by the tests; position_after also fixes
 * the column convention. Later tests cover the depth limit, recorded end positions, member order
 * with duplicates, the bytewise key order of to_untyped, the wording of unexpected(), and
 * randomized mutations.
 */
#include "core/json_reader.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace elvora::json {
// Lets gtest print a Position in failure messages as "line N column M" instead of raw bytes;
// json_view_test.cpp declares the same function to reuse it.
void PrintTo(const Position& p, std::ostream* os) { *os << "line " << p.line << " column " << p.column; }
}  // namespace elvora::json

namespace {

using elvora::json::Node;
using elvora::json::Position;
using elvora::json::parse;
using elvora::json::to_untyped;
using elvora::json::unexpected;
using Kind = Node::Kind;
using nlohmann::json;

// Parses text the test expects to be valid. On failure it records a non-fatal failure with the
// parser's error text and returns a default Node, so the caller's later checks still run and fail
// visibly rather than aborting the whole test.
Node parse_ok(std::string_view text) {
    auto result = parse(text);
    if (!result.ok()) {
        ADD_FAILURE() << "failed to parse " << text << ": " << result.error().text();
        return Node{};
    }
    return std::move(result).value();
}

// A duplicated key ends with the later "b":3 in both readers, since to_untyped and nlohmann both
// keep the last value of a repeated key.
TEST(JsonReader, ValidDocumentsReadLikeAGenericParser) {
    const char* cases[] = {
        "null",
        "true",
        "false",
        "0",
        "\"\"",
        "[]",
        "{}",
        " \t\r\n [ 1 , 2 ] \r\n\t ",
        "[null,true,false,0,-1,1.5,\"s\",[],{}]",
        "{\"a\":{\"b\":[null,{\"c\":\"d\"}]},\"e\":[[[]],[{}]]}",
        "{\"\":1,\" \":2}",
        "{\"a\\\"b\\\\c\":\"\\u00e9\\ud83d\\ude00\"}",
        "[\"\\u0000\", \"tab\\there\", \"\xc3\xa9\"]",
        "{\"b\":1,\"a\":2,\"b\":3}",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Node node = parse_ok(text);
        // Comparing untyped values checks structure and values only; Node kinds and positions are
        // checked by the tests below.
        EXPECT_EQ(to_untyped(node), json::parse(text));
    }
}

// The number type of each expected json picks the kind: unsigned means PosInt, signed means
// NegInt, float means Float. Integers stay integers up to 18446744073709551615 and down to
// -9223372036854775808; one step past either becomes a Float. "1000e305" stays in range because
// its digits lower the needed exponent to 308. Underflow reads as 0.0 and is not an error. "0."
// plus 500 zeros plus "1e100" is 1e-501 times 1e100, giving 1e-401, which underflows to 0.0. "1"
// plus 400 zeros with "e-390" is 1e400 times 1e-390, giving 1e10.
TEST(JsonReader, NumbersKeepTheirKindAndExactValue) {
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string text;
        json expected;  // its number type tells the expected kind
    };
    const Case cases[] = {
        {"0", std::uint64_t{0}},
        {"7", std::uint64_t{7}},
        {"18446744073709551615", u64_max},
        {"18446744073709551616", 18446744073709551616.0},
        {"-1", std::int64_t{-1}},
        {"-0", std::int64_t{0}},
        {"-9223372036854775808", i64_min},
        {"-9223372036854775809", -9223372036854775809.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.0", 0.0},
        {"1.5", 1.5},
        {"-1.5", -1.5},
        {"1e2", 100.0},
        {"1E+2", 100.0},
        {"1e-2", 0.01},
        {"0.1", 0.1},
        {"0.30000000000000004", 0.30000000000000004},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"5e-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1000e305", 1e308},
        {"0.001e311", 1e308},
        {"1e-400", 0.0},
        {"0.0001e-400", 0.0},
        {"0e999", 0.0},
        // Out-of-range checks must weigh the digits as well as the exponent.
        {"0." + std::string(500, '0') + "1e100", 0.0},
        {"1" + std::string(400, '0') + "e-390", 1e10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node node = parse_ok(c.text);
        // An unsigned json is also an integer, so the unsigned test must come first.
        Kind kind = c.expected.is_number_unsigned() ? Kind::PosInt
                    : c.expected.is_number_integer() ? Kind::NegInt
                                                     : Kind::Float;
        EXPECT_EQ(node.kind, kind);
        json untyped = to_untyped(node);
        // nlohmann compares 100 and 100.0 as equal, so only this type check catches an integer
        // read as a float or the other way round.
        EXPECT_EQ(untyped.type(), c.expected.type());
        EXPECT_EQ(untyped, c.expected);
        EXPECT_TRUE(node.is_number());
        // is_integer covers both integer kinds.
        EXPECT_EQ(node.is_integer(), kind != Kind::Float);
    }

    // Negative zero keeps its sign when it is a float.
    for (const char* text : {"-0.0", "-0e5", "-1e-400"}) {
        SCOPED_TRACE(text);
        Node node = parse_ok(text);
        EXPECT_EQ(node.kind, Kind::Float);
        EXPECT_EQ(node.number, 0.0);
        EXPECT_TRUE(std::signbit(node.number));
    }
}

TEST(JsonReader, StringsDecodeEscapesToUtf8) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u0062")", "Ab"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\u007f\u0080")", "\x7f\xc2\x80"},
        {R"("\u00E9\u00e9")", "\xc3\xa9\xc3\xa9"},
        {R"("\u07FF\u0800")", "\xdf\xbf\xe0\xa0\x80"},
        {R"("\u20AC")", "\xe2\x82\xac"},
        {R"("\uFFFF")", "\xef\xbf\xbf"},
        {R"("\uD800\uDC00")", "\xf0\x90\x80\x80"},
        {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
        {"\"raw \xc3\xa9 \xf0\x9f\x98\x80 \x7f\"", "raw \xc3\xa9 \xf0\x9f\x98\x80 \x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node node = parse_ok(c.text);
        EXPECT_TRUE(node.is_string());
        EXPECT_EQ(node.string, c.expected);
    }
}

// One rejected input, the exact message expected, and the Position where the parser must report
// it.
struct ErrorCase {
    std::string text;
    const char* message;
    std::size_t line;
    std::size_t column;
};

TEST(JsonReader, ErrorsNameTheProblemAndWhereItWasSeen) {
    const std::string huge_integer(400, '9');
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value", 1, 0},
        {"  \n  ", "EOF while parsing a value", 2, 2},
        {"[1,", "EOF while parsing a value", 1, 3},
        {"{\"a\":", "EOF while parsing a value", 1, 5},
        {"tru", "EOF while parsing a value", 1, 3},
        {"-", "EOF while parsing a value", 1, 1},
        {"1.", "EOF while parsing a value", 1, 2},
        {"1e", "EOF while parsing a value", 1, 2},
        {"[1e-", "EOF while parsing a value", 1, 4},
        {"\"abc", "EOF while parsing a string", 1, 4},
        {"\"\\", "EOF while parsing a string", 1, 2},
        {"\"\\u12", "EOF while parsing a string", 1, 5},
        {"\"\\uD800", "EOF while parsing a string", 1, 7},
        {"\"\\uD800\\", "EOF while parsing a string", 1, 8},
        {"{\"ab", "EOF while parsing a string", 1, 4},
        {"{", "EOF while parsing an object", 1, 1},
        {"{\"a\"", "EOF while parsing an object", 1, 4},
        {"{\"a\":1", "EOF while parsing an object", 1, 6},
        {"{\"a\":1,", "EOF while parsing an object", 1, 7},
        {"{\"a\":1,\n", "EOF while parsing an object", 2, 0},
        {"[", "EOF while parsing a list", 1, 1},
        {"[1", "EOF while parsing a list", 1, 2},
        {"[[]", "EOF while parsing a list", 1, 3},
        {"x", "expected value", 1, 1},
        {"]", "expected value", 1, 1},
        {"[}", "expected value", 1, 2},
        {"[,1]", "expected value", 1, 2},
        {"{\"a\":}", "expected value", 1, 6},
        {"+1", "expected value", 1, 1},
        {".5", "expected value", 1, 1},
        {"NaN", "expected value", 1, 1},
        {"Infinity", "expected value", 1, 1},
        {"'a'", "expected value", 1, 1},
        {"\xef\xbb\xbf{}", "expected value", 1, 1},
        {"\f1", "expected value", 1, 1},
        {"trux", "expected ident", 1, 4},
        {"nulL", "expected ident", 1, 4},
        {"[nul]", "expected ident", 1, 5},
        {"{\"a\":fals}", "expected ident", 1, 10},
        {"{\"a\" 1}", "expected `:`", 1, 6},
        {"{\"a\",1}", "expected `:`", 1, 5},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"{\"a\":1]", "expected `,` or `}`", 1, 7},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {"[1:2]", "expected `,` or `]`", 1, 3},
        {"[1}", "expected `,` or `]`", 1, 3},
        {"{1:2}", "key must be a string", 1, 2},
        {"{,}", "key must be a string", 1, 2},
        {"{\"a\":1, b:2}", "key must be a string", 1, 9},
        {"[1,]", "trailing comma", 1, 4},
        {"[1,\n ]", "trailing comma", 2, 2},
        {"\r\n[1,]", "trailing comma", 2, 4},
        {"[\r1,]", "trailing comma", 1, 5},
        {"{\"a\":1,}", "trailing comma", 1, 8},
        {"\"\\x\"", "invalid escape", 1, 3},
        {"\"\\U0041\"", "invalid escape", 1, 3},
        {"\"\\u12G4\"", "invalid escape", 1, 6},
        {"\"\\u12\"", "invalid escape", 1, 6},
        {"01", "invalid number", 1, 2},
        {"00", "invalid number", 1, 2},
        {"-01", "invalid number", 1, 3},
        {"[0123]", "invalid number", 1, 3},
        {"-x", "invalid number", 1, 2},
        {"- 1", "invalid number", 1, 2},
        {"-Infinity", "invalid number", 1, 2},
        {"[1.]", "invalid number", 1, 4},
        {"1.e5", "invalid number", 1, 3},
        {"1ex", "invalid number", 1, 3},
        {"1e+-1", "invalid number", 1, 4},
        {"1e400", "number out of range", 1, 5},
        {"-1e400", "number out of range", 1, 6},
        {"[1.5e309]", "number out of range", 1, 8},
        {"10000e305", "number out of range", 1, 9},
        {"0.1e310", "number out of range", 1, 7},
        {huge_integer, "number out of range", 1, 400},
        {huge_integer + "e-10", "number out of range", 1, 404},
        {huge_integer + ".5e-10", "number out of range", 1, 406},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
        {"{\"k\x1f\":1}", "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
        {"\"\\uDC00\"", "invalid unicode code point", 1, 7},
        {"\"\\uDFFF\\uDFFF\"", "invalid unicode code point", 1, 7},
        {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
        {"\"\\uD800x\"", "unexpected end of hex escape", 1, 8},
        {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape", 1, 13},
        {"\"\\uDBFF\\uE000\"", "lone leading surrogate in hex escape", 1, 13},
        {"1 2", "trailing characters", 1, 3},
        {"{}}", "trailing characters", 1, 3},
        {"1x", "trailing characters", 1, 2},
        {"0x10", "trailing characters", 1, 2},
        {"truex", "trailing characters", 1, 5},
        {"[1]\n\n x", "trailing characters", 3, 2},
        {std::string("{}\0", 3), "trailing characters", 1, 3},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = parse(c.text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        // The braced Position is wrapped in parentheses because its comma would otherwise split
        // the macro arguments.
        EXPECT_EQ(result.error().at, (Position{c.line, c.column}));
    }
}

TEST(JsonReader, ErrorTextCombinesMessageAndPosition) {
    auto result = parse("{\n  \"a\": [1,]\n}");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "trailing comma at line 2 column 11");
}

// The assertion pins max_depth at 128, so the column arithmetic in the cases below stays valid.
TEST(JsonReader, NestingBeyondTheLimitIsRejectedWithoutExhaustingTheStack) {
    const std::size_t limit = elvora::json::max_depth;
    ASSERT_EQ(limit, 128u);

    auto nested = [](std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };

    // 128 nested arrays must parse. The loop starts at 1 for the root and descends through first
    // items until it reaches the innermost empty array, so it counts exactly 128 levels.
    Node arrays = parse_ok(nested(limit, "[", "", "]"));
    std::size_t depth = 1;
    for (const Node* node = &arrays; !node->items.empty(); node = &node->items[0]) ++depth;
    EXPECT_EQ(depth, limit);
    parse_ok(nested(limit, "{\"a\":", "1", "}"));
    // 64 pairs of "[{" make 128 levels and still parse.
    parse_ok(nested(limit / 2, "[{\"a\":", "1", "}]"));  // arrays and objects share one count

    // Each error is reported at the byte that opens level 129. 129 '[' give column 129. Each
    // "{\"a\":" is 5 bytes, so the 129th '{' is at 5*128+1 = 641. With one extra leading '[', the
    // 128th object already makes level 129 and opens at 1+5*127+1 = 637. For "[" plus 64
    // "[{\"a\":" groups of 6 bytes, level 129 is the 64th '{', at 1+6*63+2 = 381.
    const ErrorCase cases[] = {
        {nested(limit + 1, "[", "", "]"), "recursion limit exceeded", 1, limit + 1},
        {nested(limit + 1, "{\"a\":", "1", "}"), "recursion limit exceeded", 1, 5 * limit + 1},
        {"[" + nested(limit, "{\"a\":", "1", "}") + "]", "recursion limit exceeded", 1, 5 * limit - 3},
        {"[" + nested(limit / 2, "[{\"a\":", "1", "}]") + "]", "recursion limit exceeded", 1, 3 * limit - 3},
        {std::string(1'000'000, '['), "recursion limit exceeded", 1, limit + 1},
        {nested(500'000, "{\"a\":", "", ""), "recursion limit exceeded", 1, 5 * limit + 1},
    };
    for (const ErrorCase& c : cases) {
        // Only the first 20 bytes go into the trace, because some inputs run to a megabyte.
        SCOPED_TRACE(c.text.substr(0, 20));
        auto result = parse(c.text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().at, (Position{c.line, c.column}));
    }
}

// end is the Position just after the last byte of a value or key, not after any whitespace that
// follows. The key "id" ends at {1, 5} after `{"id"`, and the value 7 ends at {1, 8}. The root
// ends at {4, 12}, after the final '}' on the fourth line, which follows the blank third line.
TEST(JsonReader, ValuesAndKeysRecordWhereTheyEnd) {
    const std::string doc =
        "{\"id\": 7,\r\n"
        "  \"tags\": [\"a\", {\"k\": null}],\n"
        "\n"
        "  \"e\": {}  }";
    Node root = parse_ok(doc);
    ASSERT_TRUE(root.is_object());
    ASSERT_EQ(root.members.size(), 3u);
    const Node::Member& id = root.members[0];
    const Node::Member& tags = root.members[1];
    const Node::Member& e = root.members[2];
    ASSERT_EQ(tags.value.items.size(), 2u);
    const Node::Member& k = tags.value.items[1].members.at(0);

    struct Case {
        const char* what;
        Position actual;
        Position expected;
    };
    const Case cases[] = {
        {"root", root.end, {4, 12}},
        {"id key", id.key_end, {1, 5}},
        {"id value", id.value.end, {1, 8}},
        {"tags key", tags.key_end, {2, 8}},
        {"tags value", tags.value.end, {2, 28}},
        {"\"a\"", tags.value.items[0].end, {2, 14}},
        {"inner object", tags.value.items[1].end, {2, 27}},
        {"k key", k.key_end, {2, 20}},
        {"k value", k.value.end, {2, 26}},
        {"e key", e.key_end, {4, 5}},
        {"e value", e.value.end, {4, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }

    // "  42 \n" ends at {1, 4}: leading whitespace counts, trailing whitespace does not.
    EXPECT_EQ(parse_ok("{}").end, (Position{1, 2}));
    EXPECT_EQ(parse_ok("  42 \n").end, (Position{1, 4}));
    // The end counts the 8 source bytes of the quoted escape, not the length of the decoded text.
    EXPECT_EQ(parse_ok("\n\n\"\\u00e9\"").end, (Position{3, 8}));
}

// members keeps every member in document order, duplicates included. to_untyped collapses a
// repeated key to its last value, so "name" becomes "b".
TEST(JsonReader, ObjectMembersKeepDocumentOrderAndDuplicates) {
    Node root = parse_ok(R"({"name": "a", "id": 1, "name": "b"})");
    ASSERT_EQ(root.members.size(), 3u);
    struct Expected {
        const char* key;
        Position key_end;
        json value;
    };
    const Expected expected[] = {
        {"name", {1, 7}, "a"},
        {"id", {1, 18}, 1},
        {"name", {1, 29}, "b"},
    };
    for (std::size_t i = 0; i < root.members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(root.members[i].key, expected[i].key);
        EXPECT_EQ(root.members[i].key_end, expected[i].key_end);
        EXPECT_EQ(to_untyped(root.members[i].value), expected[i].value);
    }
    EXPECT_EQ(to_untyped(root), (json{{"id", 1}, {"name", "b"}}));

    Node dup = parse_ok(R"({"name": "a", "name": "b"})");
    // The second "name" key ends after byte 20 of `{"name": "a", "name"`.
    EXPECT_EQ(dup.members.at(1).key_end, (Position{1, 20}));
}

// to_untyped orders keys by byte value. The empty key comes first and uppercase comes before
// lowercase. "a" comes before "ab", and the key starting with a byte above 0x7F comes last.
TEST(JsonReader, UntypedObjectsOrderKeysBytewise) {
    Node root = parse_ok("{\"z\":1,\"\xc3\xa9\":2,\"Z\":3,\"a\":4,\"\":5,\"ab\":6}");
    std::vector<std::string> keys;
    const json untyped = to_untyped(root);
    for (const auto& item : untyped.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"", "Z", "a", "ab", "z", "\xc3\xa9"}));
}

// The description names the kind and the value. Floats always show a fraction or an exponent:
// "-2e0" prints as "-2.0", 1e300 as "1e+300", and 2^64 as "18446744073709551616.0". "-0" is an
// integer and prints as 0. Strings print decoded inside quotes, arrays as "sequence" and objects
// as "map".
TEST(JsonReader, UnexpectedNamesTheValue) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-1", "integer `-1`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"-0", "integer `0`"},
        {"30.5", "floating point `30.5`"},
        {"30.0", "floating point `30.0`"},
        {"-2e0", "floating point `-2.0`"},
        {"0.1", "floating point `0.1`"},
        {"1e300", "floating point `1e+300`"},
        {"18446744073709551616", "floating point `18446744073709551616.0`"},
        {"1e21", "floating point `1e+21`"},
        {"\"x\"", "string \"x\""},
        {R"("a\"b\n")", "string \"a\"b\n\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unexpected(parse_ok(c.text)), c.expected);
    }
}

// Where a parser that consumed all of `text` stands.
Position position_after(std::string_view text) {
    Position at;
    for (char c : text) {
        // Only '\n' starts a new line; '\r' counts as a column, as the parser's error positions
        // show.
        if (c == '\n') {
            ++at.line;
            at.column = 0;
        } else {
            ++at.column;
        }
    }
    return at;
}

// The root is an object, so every proper prefix is incomplete. Each must fail with some "EOF while
// parsing" message at exactly where the prefix stops, including prefixes that cut an escape, a
// number or a keyword, and prefixes that end after the newline.
TEST(JsonReader, EveryTruncationReportsEndOfInputWhereTheInputStops) {
    const std::string doc =
        "{\"a\": [1, -2.5e+3, 0, true, false, null],\n"
        " \"b\\u00e9\": \"x\\\\\\\"\\uD83D\\uDE00\", \"c\": {}}";
    parse_ok(doc);
    for (std::size_t n = 0; n < doc.size(); ++n) {
        std::string_view prefix(doc.data(), n);
        SCOPED_TRACE(prefix);
        auto result = parse(prefix);
        ASSERT_FALSE(result.ok());
        // rfind with position 0 matches only at the start, so this is a starts-with check.
        EXPECT_EQ(result.error().message.rfind("EOF while parsing", 0), 0u) << result.error().message;
        EXPECT_EQ(result.error().at, position_after(prefix));
    }
}

// Mutated documents must never crash the parser, and it must accept exactly
// what a generic strict parser accepts, reading the same value.
TEST(JsonReader, MutatedDocumentsAgreeWithAGenericParser) {
    // Two seeds cover escapes, a surrogate pair, the integer limits and an exponent form.
    const std::string seeds[] = {
        R"({"a": [1, -2.5e+3, 0, true, false, null], "b": "x\\\"\u00e9", "c": {"d": []}})",
        R"([{"k": "\uD83D\uDE00"}, 18446744073709551615, -9223372036854775808, 0.5E-2])",
    };
    // The alphabet is biased toward JSON syntax and keyword letters, plus one control byte and the
    // byte 0x7F.
    const std::string alphabet = "{}[]:,\"\\ \t\r\n0123456789-+.eEtrufalsnuDCx/\x01\x7f";
    // A fixed seed makes every run mutate the same way, so a failure can be reproduced.
    std::mt19937 rng(12345);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[pick(std::size(seeds))];
        // Each round applies 1 to 3 edits. In one edit of four the byte is any value from 0 to
        // 127; otherwise it comes from the alphabet.
        for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
            char c = pick(4) == 0 ? static_cast<char>(pick(128)) : alphabet[pick(alphabet.size())];
            std::size_t at = pick(text.size() + 1);
            switch (pick(3)) {
                case 0: text.insert(at, 1, c); break;
                // Replace and erase do nothing when the chosen position is the end of the text.
                case 1: if (at < text.size()) text[at] = c; break;
                default: if (at < text.size()) text.erase(at, 1); break;
            }
        }
        SCOPED_TRACE(text);
        auto result = parse(text);
        // Rejections for "number out of range" are skipped, so agreement is checked only for other
        // outcomes.
        if (!result.ok() && result.error().message == "number out of range") continue;
        ASSERT_EQ(result.ok(), json::accept(text)) << (result.ok() ? "" : result.error().text());
        if (result.ok()) {
            ++accepted;
            EXPECT_EQ(to_untyped(result.value()), json::parse(text));
        } else {
            Position end = position_after(text);
            const Position& at = result.error().at;
            // A rejection must never point past the end of the input.
            EXPECT_TRUE(at.line < end.line || (at.line == end.line && at.column <= end.column));
        }
    }
    // At least 100 of the 20000 mutated texts must parse, so the untyped-value comparison is
    // actually exercised.
    EXPECT_GT(accepted, 100);  // the mutations must also exercise the success path
}

}  // namespace
