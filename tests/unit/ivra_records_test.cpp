/*
 * Checks the Ivra record types from their JSON form through to their written output, and the two
 * text helpers message_text and unicode_lowercase. decode_document reads a body into a record or
 * gives an error string with a line and column. to_output writes the record back. The two local
 * templates wrap these calls so each case compares a single string. Records here are read from a
 * JSON object or from an array holding the fields in declaration order, and are written with a
 * fixed key order.
 */
#include <gtest/gtest.h>

#include "core/ivra_lowercase.hpp"
#include "core/ivra_models.hpp"

namespace elvora {
namespace {

// Gives the read error for body, or <ok> when it reads, so failing cases compare one string.
template <class T>
std::string read_error(const std::string& body) {
    auto r = decode_document<T>(body);
    return r.ok() ? "<ok>" : r.error();
}

// Reads the body and writes it back as compact JSON, or gives the read error.
template <class T>
std::string round_trip(const std::string& body) {
    auto r = decode_document<T>(body);
    return r.ok() ? to_output(r.value()).dump() : "error: " + r.error();
}

// An absent or null title writes null, while absent or null messages and stats are dropped.
// Unknown keys such as created_at are ignored, and the output order does not follow the input.
// context_window_stats takes any JSON value, even 0. The array form maps its five positions to id,
// title, updated_at, messages, context_window_stats.
TEST(ConversationRecord, AbsentTitleIsNullWhileAbsentMessagesAndStatsAreLeftOut) {
    struct Case {
        std::string body;
        std::string written;
    };
    const std::vector<Case> cases = {
        {R"({"id":"t","updated_at":"u"})", R"({"id":"t","title":null,"updated_at":"u"})"},
        {R"({"id":"t","title":null,"updated_at":"u","messages":null,"context_window_stats":null})",
         R"({"id":"t","title":null,"updated_at":"u"})"},
        {R"({"id":"t","updated_at":"u","messages":[]})", R"({"id":"t","title":null,"updated_at":"u","messages":[]})"},
        {R"({"context_window_stats":{"input_tokens":12},"updated_at":"u","title":"T","id":"t","created_at":"x"})",
         R"({"id":"t","title":"T","updated_at":"u","context_window_stats":{"input_tokens":12}})"},
        // Stored values keep their objects sorted by key, a repeated key keeping its last value.
        {R"({"id":"t","updated_at":"u","messages":[{"role":"user","content":"hi","created_at":1.5,"n":-2,"n":3}]})",
         R"({"id":"t","title":null,"updated_at":"u","messages":[{"content":"hi","created_at":1.5,"n":3,"role":"user"}]})"},
        {R"({"id":"t","updated_at":"u","context_window_stats":0})",
         R"({"id":"t","title":null,"updated_at":"u","context_window_stats":0})"},
        {R"(["t",null,"u",[1],{"a":1}])", R"({"id":"t","title":null,"updated_at":"u","messages":[1],"context_window_stats":{"a":1}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip<Conversation>(c.body), c.written) << c.body;
}

// Each error names the problem and where the reader stopped. For a missing field that is the
// closing brace, column 13 of the 13-character first body. A repeated top-level field is an error,
// unlike a repeated key inside a stored value. A three-element array is refused.
TEST(ConversationRecord, ReadingFailures) {
    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"title":"T"})", "missing field `id` at line 1 column 13"},
        {R"({"id":"t"})", "missing field `updated_at` at line 1 column 10"},
        {R"({"id":"t","id":"t","updated_at":"u"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"t","updated_at":"u","messages":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 41"},
        {R"({"id":"t","updated_at":"u","title":5})", "invalid type: integer `5`, expected a string at line 1 column 36"},
        {R"({"id":null,"updated_at":"u"})", "invalid type: null, expected a string at line 1 column 10"},
        {R"(["t",null,"u"])", "invalid length 3, expected struct Conversation with 5 elements at line 1 column 14"},
        {"5", "invalid type: integer `5`, expected struct Conversation at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Conversation>(c.body), c.error) << c.body;
}

// An absent total reads as 0, but an explicit null does not. The largest u64 survives the round
// trip exactly. The array form accepts the threads element alone and defaults total, yet an empty
// array is refused.
TEST(ConversationListRecord, TotalDefaultsToZeroAndAcceptsOnlyUnsignedIntegers) {
    EXPECT_EQ(round_trip<ConversationList>(R"({"threads":[]})"), R"({"threads":[],"total":0})");
    EXPECT_EQ(round_trip<ConversationList>(R"([[{"id":"a","updated_at":"u"}]])"),
              R"({"threads":[{"id":"a","title":null,"updated_at":"u"}],"total":0})");
    EXPECT_EQ(round_trip<ConversationList>(R"({"total":18446744073709551615,"threads":[]})"),
              R"({"threads":[],"total":18446744073709551615})");

    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"total":3})", "missing field `threads` at line 1 column 11"},
        {R"({"threads":[],"total":null})", "invalid type: null, expected u64 at line 1 column 26"},
        {R"({"threads":[],"total":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        {R"({"threads":[],"total":"3"})", "invalid type: string \"3\", expected u64 at line 1 column 25"},
        {R"({"threads":[{"id":"a","updated_at":"u"},{"id":"b"}]})", "missing field `updated_at` at line 1 column 50"},
        {"[]", "invalid length 0, expected struct ConversationList with 2 elements at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<ConversationList>(c.body), c.error) << c.body;
    // Fractional and exponent forms are refused even when the value is whole, as 1e3 is. Only the
    // "expected u64" part of the message is checked.
    for (const char* fractional : {R"({"threads":[],"total":1.5})", R"({"threads":[],"total":1e3})"})
        EXPECT_NE(read_error<ConversationList>(fractional).find("expected u64"), std::string::npos) << fractional;
}

// Keys outside the record, such as enabled on a provider or a model, are dropped. Output runs id,
// name, default_model, models whatever the input order.
TEST(ProviderRecord, EveryFieldIsRequiredAndWrittenInOrder) {
    EXPECT_EQ(round_trip<std::vector<IvraProvider>>(
                  R"([{"models":[{"name":"M","id":"m","enabled":true}],"default_model":"m","name":"P","id":"p","enabled":1},)"
                  R"({"id":"q","name":"Q","default_model":"x","models":[]}])"),
              R"([{"id":"p","name":"P","default_model":"m","models":[{"id":"m","name":"M"}]},)"
              R"({"id":"q","name":"Q","default_model":"x","models":[]}])");

    struct Case {
        std::string body;
        std::string error;
    };
    // The array form needs four elements for a provider and two for each model. A model given as a
    // bare string is a type error, and models may not be null.
    const std::vector<Case> cases = {
        {R"({"id":"p","name":"P","models":[]})", "missing field `default_model` at line 1 column 33"},
        {R"({"id":"p","name":"P","default_model":"m","models":[{"id":"m"}]})",
         "missing field `name` at line 1 column 61"},
        {R"(["p","P","m"])", "invalid length 3, expected struct IvraProvider with 4 elements at line 1 column 13"},
        {R"(["p","P","m",[["m"]]])", "invalid length 1, expected struct IvraProviderModel with 2 elements at line 1 column 19"},
        {R"(["p","P","m",["m"]])", "invalid type: string \"m\", expected struct IvraProviderModel at line 1 column 17"},
        {R"({"id":"p","name":"P","default_model":"m","models":null})",
         "invalid type: null, expected a sequence at line 1 column 54"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<IvraProvider>(c.body), c.error) << c.body;
}

// String content is returned as it is. For array content, each object part adds its text if that
// is a string, otherwise its output_text; other parts add nothing, and the pieces are joined in
// order. Only when content is neither a string nor yields any part does it fall back to a string
// text field. A part with empty text still counts, giving an empty result. Anything else,
// including a message that is not an object, gives an empty string.
TEST(MessageText, TakesContentOrItsTextPartsOrTheMessageText) {
    struct Case {
        Json message;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"({"role":"user","content":"hi"})"), "hi"},
        {Json::parse(R"({"content":[{"type":"output_text","text":"a"},{"output_text":"b"},7,{"x":1}]})"), "ab"},
        {Json::parse(R"({"content":[],"text":"t"})"), "t"},
        {Json::parse(R"({"content":[{"x":1}],"text":"t"})"), "t"},
        {Json::parse(R"({"content":[{"text":""}],"text":"t"})"), ""},
        {Json::parse(R"({"content":5})"), ""},
        {Json::parse(R"({"content":5,"text":"t"})"), "t"},
        {Json::parse(R"({"content":null,"text":7})"), ""},
        {Json::parse(R"({"content":[{"text":"a","output_text":"b"}]})"), "a"},
        {Json::parse(R"({"content":[{"text":1,"output_text":"b"}]})"), "b"},
        {Json::parse(R"("just text")"), ""},
        {Json::parse(R"([{"content":"x"}])"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(message_text(c.message), c.text) << c.message.dump();
}

// to_body always holds prompt and adds runtime_uuid and model only when they are set. The third
// field stays out of the body even when set. Response output writes stream_status as a lower-case
// word and adds stream_error only when present.
TEST(ChatRecords, RequestBodyAndResponseOutput) {
    IvraChatRequest minimal{"hello", std::nullopt, std::string("thread-not-in-body"), std::nullopt};
    EXPECT_EQ(minimal.to_body().dump(), R"({"prompt":"hello"})");
    IvraChatRequest full{"p", std::string("rt"), std::nullopt, std::string("m-1")};
    EXPECT_EQ(full.to_body().dump(), R"({"model":"m-1","prompt":"p","runtime_uuid":"rt"})");

    IvraChatResponse done{"Hello", "t1", IvraStreamStatus::Completed, std::nullopt};
    EXPECT_EQ(to_output(done).dump(), R"({"message":"Hello","thread_id":"t1","stream_status":"completed"})");
    IvraChatResponse cancelled{"", "t1", IvraStreamStatus::Cancelled, std::nullopt};
    EXPECT_EQ(to_output(cancelled)["stream_status"], "cancelled");
    IvraChatResponse broken{"", "t1", IvraStreamStatus::Interrupted, std::string("response error")};
    EXPECT_EQ(to_output(broken).dump(),
              R"({"message":"","thread_id":"t1","stream_status":"interrupted","stream_error":"response error"})");
}

// Lower-casing is full, not one character to one: a letter can become several. A capital sigma
// takes the final form only when a letter comes before it in the word and none follows. An
// apostrophe is skipped over when looking for that following letter, while a period ends the word.
// Letters beyond the basic plane are mapped, and bytes that are not valid UTF-8 are copied
// unchanged.
TEST(UnicodeLowercase, FullMappingWithFinalSigmaAndDottedCapitalI) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"HR Large 2", "hr large 2"},
        {"\u00C9CLAIR \u00C0 L'\u00C9T\u00C9", "\u00E9clair \u00E0 l'\u00E9t\u00E9"},
        {"\u0130stanbul", "i\u0307stanbul"},                                // one letter becomes two
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},           // final sigma at the end
        {"\u039F\u0394\u039F\u03A3 X", "\u03BF\u03B4\u03BF\u03C2 x"},       // and before a space
        {"\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6\u03B9\u03B1"},  // not at the start of a word
        {"\u03A3", "\u03C3"},                                               // nor alone
        {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},                     // an apostrophe does not end the word
        {"\u0391\u03A3.", "\u03B1\u03C2."},
        {"\u1E9E \u2126 \u212A \u24B6 \u2160", "\u00DF \u03C9 k \u24D0 \u2170"},
        {"\U00010400", "\U00010428"},
        {"ok\xFF\xC3", "ok\xFF\xC3"},  // broken UTF-8 stays as it is
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace elvora
