/*
 * Tests the JSON-RPC layer's decode and encoders. decode sorts one line into Request,
 * Notification, PeerResponse or Invalid, where Invalid carries the error code, message and id to
 * answer with, and each message keeps id_token, the id's own source text. The encoders build
 * compact envelopes from either a parsed json id or such a token. A one-pass wrapper for tool text
 * results must match the general writer byte for byte and leave no spare capacity.
 */
#include <string>

#include <gtest/gtest.h>

#include "mcp/json_rpc.hpp"

namespace elvora::mcp::jsonrpc {
namespace {

using nlohmann::json;

// One refused input and what decode must report for it: the JSON-RPC code, the exact message text,
// and the id as parsed, or null when no usable id could be read.
struct InvalidCase {
    const char* line;
    std::int32_t code;
    const char* message;
    json id;
};

TEST(JsonRpcDecode, RefusesWhatIsNotAValidRequest) {
    // Parse errors come first: text that is not JSON, an unclosed object, and bytes that are not
    // text. The rest parse but are refused as requests. A batch array and a bare string give null
    // ids. A missing or wrong "jsonrpc" still echoes the id found (7, "a"). Object, null and
    // boolean ids are reported as null. A non-string or missing method keeps id 3. Array params
    // give INVALID_PARAMS rather than INVALID_REQUEST.
    const InvalidCase cases[] = {
        {"not json", PARSE_ERROR, "Parse error", nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", PARSE_ERROR, "Parse error", nullptr},
        {"\xff\xfe", PARSE_ERROR, "Parse error", nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", INVALID_REQUEST, "Invalid Request", nullptr},
        {R"("ping")", INVALID_REQUEST, "Invalid Request", nullptr},
        {R"({"id":7,"method":"ping"})", INVALID_REQUEST, "Invalid Request", 7},
        {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", INVALID_REQUEST, "Invalid Request", "a"},
        {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", INVALID_REQUEST, "Invalid Request", nullptr},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", INVALID_REQUEST, "Invalid Request", nullptr},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", INVALID_REQUEST, "Invalid Request", nullptr},
        {R"({"jsonrpc":"2.0","id":3,"method":5})", INVALID_REQUEST, "Invalid Request", 3},
        {R"({"jsonrpc":"2.0","id":3})", INVALID_REQUEST, "Invalid Request", 3},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":[1]})", INVALID_PARAMS,
         "Invalid params: expected an object", 3},
    };
    for (const auto& c : cases) {
        // Labels any failure in this loop with its input line, since all cases share one test
        // body.
        SCOPED_TRACE(c.line);
        auto message = decode(c.line);
        auto* invalid = std::get_if<Invalid>(&message);
        // ASSERT_NE returns from the whole test, so a case decoded as another alternative ends the
        // loop there, before a null pointer is read.
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->code, c.code);
        EXPECT_EQ(invalid->message, c.message);
        EXPECT_EQ(invalid->id, c.id);
    }
}

// Only whitespace may follow the value: a NUL byte ends nothing, wherever it stands.
TEST(JsonRpcDecode, AnythingButWhitespaceAroundTheValueIsAParseError) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    using namespace std::string_literals;
    // The "s" literals keep each NUL byte inside the std::string, where a C string would end. The
    // NUL is placed after the value, before it, between two values, inside a string and between
    // members. With trailing garbage and two back-to-back objects, every one of these must give
    // PARSE_ERROR.
    const std::string refused[] = {
        ping + "\0"s,
        ping + "\0garbage"s,
        ping + " \0"s + ping,
        ping + " garbage",
        ping + ping,
        "\0"s + ping,
        R"({"jsonrpc":"2.0","id":1,"method":"pi)" + "\0"s + R"(ng"})",
        R"({"jsonrpc":"2.0","id":1,)" + "\0"s + R"("method":"ping"})",
    };
    for (const auto& text : refused) {
        // PrintToString escapes the NUL bytes, so the trace shows where they stand.
        SCOPED_TRACE(::testing::PrintToString(text));
        auto message = decode(text);
        auto* invalid = std::get_if<Invalid>(&message);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->code, PARSE_ERROR);
    }
    // Space, tab, CR and LF on both sides are the only padding that still decodes as a Request.
    for (const auto& text : {ping, " \t\r\n" + ping + " \t\r\n"}) {
        EXPECT_TRUE(std::holds_alternative<Request>(decode(text))) << text;
    }
}

TEST(JsonRpcDecode, RefusesDeepNestingBeforeParsing) {
    // 200000 opening brackets nested under params, closed again. decode must answer PARSE_ERROR
    // rather than recurse that deep.
    std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + std::string(200000, '[') +
                       std::string(200000, ']') + "}}";
    auto message = decode(deep);
    auto* invalid = std::get_if<Invalid>(&message);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->code, PARSE_ERROR);
    // Brackets inside strings are text, not nesting.
    std::string quoted = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":")" + std::string(1000, '[') + "\"}}";
    EXPECT_TRUE(std::holds_alternative<Request>(decode(quoted)));
}

TEST(JsonRpcDecode, SortsMessagesByKind) {
    auto request = decode(R"({"jsonrpc":"2.0","id":"r-1","method":"tools/call","params":{"name":"x"}})");
    ASSERT_TRUE(std::holds_alternative<Request>(request));
    EXPECT_EQ(std::get<Request>(request).id, "r-1");
    EXPECT_EQ(std::get<Request>(request).method, "tools/call");
    EXPECT_EQ(std::get<Request>(request).params, (json{{"name", "x"}}));

    // An explicit null params is kept as null and accepted, unlike the array params refused above.
    auto no_params = decode(R"({"jsonrpc":"2.0","id":0,"method":"ping","params":null})");
    ASSERT_TRUE(std::holds_alternative<Request>(no_params));
    EXPECT_TRUE(std::get<Request>(no_params).params.is_null());

    auto notification = decode(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    ASSERT_TRUE(std::holds_alternative<Notification>(notification));
    EXPECT_EQ(std::get<Notification>(notification).method, "notifications/initialized");

    // An id with "result" or "error" and no method makes a PeerResponse, whichever of the two it
    // carries.
    EXPECT_TRUE(std::holds_alternative<PeerResponse>(decode(R"({"jsonrpc":"2.0","id":4,"result":{}})")));
    EXPECT_TRUE(std::holds_alternative<PeerResponse>(
        decode(R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"m"}})")));
    // A peer's error about something it could not read has a null id: still a
    // response, and a response is never answered.
    EXPECT_TRUE(std::holds_alternative<PeerResponse>(
        decode(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")));
}

// Replies carry a numeric id exactly as it was written: a client matches
// them to its requests by that text, not by a re-printed double.
TEST(JsonRpcDecode, KeepsTheIdTokenAsWritten) {
    // Each line paired with the id_token it must keep. An exponent, an integer past 64 bits,
    // negative zero, a trailing zero and a capital E must all survive unnormalized. In the padded
    // case, "id" keys nested in params (one after a "}" inside a string) must be skipped, so that
    // only the top-level member gives 4.0. An escaped key spelling still counts as id. A string
    // id's token is its JSON text with escapes resolved.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", "1e3"},
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890"},
        {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", "-0"},
        {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", "1.50"},
        {R"({"jsonrpc":"2.0","id":-7E-2,"method":"ping"})", "-7E-2"},
        {R"({"jsonrpc":"2.0","id":12,"method":"ping"})", "12"},
        {" {\n \"method\" : \"ping\",\"params\":{\"id\":9,\"x\":[\"}\",{\"id\":8}]}, \"jsonrpc\":\"2.0\",\t\"id\" :\r 4.0 }", "4.0"},
        // The parser keeps the last of duplicate members, and so does the token.
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","id":2.5e1})", "2.5e1"},
        {R"({"jsonrpc":"2.0","\u0069d":3e0,"method":"ping"})", "3e0"},
        {R"({"jsonrpc":"2.0","id":"a\u0062","method":"ping"})", R"("ab")"},
    };
    for (const auto& [line, token] : cases) {
        SCOPED_TRACE(line);
        auto message = decode(line);
        ASSERT_TRUE(std::holds_alternative<Request>(message));
        EXPECT_EQ(std::get<Request>(message).id_token, token);
    }
    // Refused messages echo it too.
    auto refused = decode(R"({"jsonrpc":"1.0","id":1E2,"method":"ping"})");
    ASSERT_TRUE(std::holds_alternative<Invalid>(refused));
    EXPECT_EQ(std::get<Invalid>(refused).id_token, "1E2");
    EXPECT_EQ(std::get<Invalid>(decode("{oops")).id_token, "null");
}

TEST(JsonRpcEncode, WritesCompactEnvelopes) {
    // The result argument is inserted verbatim as raw JSON text, while the id is serialized, so a
    // quote inside a string id comes out escaped.
    EXPECT_EQ(encode_result(json(12), "{}"), R"({"jsonrpc":"2.0","id":12,"result":{}})");
    EXPECT_EQ(encode_result(json("a\"b"), R"({"x":1})"), R"({"jsonrpc":"2.0","id":"a\"b","result":{"x":1}})");
    EXPECT_EQ(encode_error(nullptr, PARSE_ERROR, "Parse error"),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // A message that is not valid UTF-8 is still one valid JSON line.
    EXPECT_EQ(encode_error(json(1), INTERNAL_ERROR, "bad \xff byte\n"),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32603,\"message\":\"bad \xef\xbf\xbd byte\\n\"}}");
    // The _for variants write the token unquoted exactly as given, so 1e3 and -0 reach the client
    // unchanged.
    EXPECT_EQ(encode_result_for("1e3", "{}"), R"({"jsonrpc":"2.0","id":1e3,"result":{}})");
    EXPECT_EQ(encode_error_for("-0", METHOD_NOT_FOUND, "x"), R"({"jsonrpc":"2.0","id":-0,"error":{"code":-32601,"message":"x"}})");
}

// A tool result wrapped in one pass reads exactly as the general writer puts it.
TEST(JsonRpcEncode, WrapsAToolResultTextAsTheJsonWriterWould) {
    // Every byte from 0x00 to 0x1F, so each control-character escape the writer chooses is
    // compared.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    // The cases are: empty text, plain text, and text holding quotes and backslashes that must be
    // escaped again. Then control bytes plus DEL, well-formed multi-byte UTF-8, ill-formed and
    // truncated sequences, and an embedded NUL (kept by giving the length 13).
    const std::string cases[] = {
        "",
        "plain text",
        "{\n  \"a\": \"b\\\\c\"\n}",
        controls + "\x7f end",
        "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
        "bad \xff byte, cut \xe2\x82",  // not UTF-8: each ill-formed part is replaced
        std::string("nul \0 inside", 13),
    };
    for (const auto& text : cases) {
        // The reference path builds the tool-result object and serializes its text through
        // compact(json(text)), then wraps it with encode_result_for. The one-pass wrapper must
        // produce the same bytes.
        std::string general = R"({"content":[{"type":"text","text":)" + compact(json(text)) + R"(}],"isError":false})";
        std::string wrapped = encode_text_result_for("\"x\"", text);
        // The failure message dumps with error_handler_t::replace, so printing the ill-formed case
        // cannot itself throw.
        EXPECT_EQ(wrapped, encode_result_for("\"x\"", general)) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        // Equal capacity and size shows the wrapper reserved exactly the final length, with no
        // growth slack left behind.
        EXPECT_EQ(wrapped.capacity(), wrapped.size());
    }
    // A result of about 100 KB checks the same exact sizing for encode_result_for on a large
    // payload.
    std::string listing = encode_result_for("1", "[" + std::string(100000, '1') + "]");
    EXPECT_EQ(listing.capacity(), listing.size());
}

}  // namespace
}  // namespace elvora::mcp::jsonrpc
