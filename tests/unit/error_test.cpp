/*
 * Pins the user-facing text, the kind, the source and the debug rendering of each error variant
 * listed here. The message cases show that only MissingConfig appends the signup hint after a
 * blank line. They also show that an empty options list leaves "available: " with its trailing
 * space, and that AmbiguousTitle makes the kind plural and writes each match as its pair in "a
 * (b)" form. The last check fixes the numeric value of the final kind, so a reordered or inserted
 * enumerator shows up as a failure.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace elvora {
namespace {

// One expectation: the variant converted to an Error, the kind it must report and its exact
// message.
struct MessageCase {
    Error error;
    ErrorKind kind;
    std::string message;
};

TEST(Error, EveryVariantHasItsMessage) {
    using namespace errors;
    const std::string hint =
        "\n\n  hint: if you don't have an Elvora Instance yet, run `elvora-tools signup`\n"
        "        then create a service account in Settings and set the env vars";
    const std::vector<MessageCase> cases = {
        {MissingConfig{"instance_api_url", "ELVORA_INSTANCE_API_URL", "instance-api-url"}, ErrorKind::MissingConfig,
         "instance_api_url is required, set ELVORA_INSTANCE_API_URL or pass --instance-api-url" + hint},
        {InvalidServiceAccountKeyEncoding{}, ErrorKind::InvalidServiceAccountKeyEncoding,
         "failed to decode service account key from base64"},
        {InvalidServiceAccountKeyLength{24}, ErrorKind::InvalidServiceAccountKeyLength,
         "service account key must be 32 bytes (Ed25519 seed), got 24"},
        {InvalidEd25519SeedLength{31}, ErrorKind::InvalidEd25519SeedLength, "expected 32-byte Ed25519 seed, got 31 bytes"},
        {JwtSignFailed{{"key rejected", "JwtError"}}, ErrorKind::JwtSignFailed, "failed to sign JWT"},
        {MutexPoisoned{"token cache"}, ErrorKind::MutexPoisoned,
         "internal synchronization error: token cache mutex poisoned, client state may be inconsistent \u2014 "
         "recreate client"},
        {SystemClockBeforeUnixEpoch{{"before", "SystemTimeError"}}, ErrorKind::SystemClockBeforeUnixEpoch,
         "system clock before Unix epoch"},
        {RequestFailed{"GET /api/v1/runtimes", {"Connection refused", "TransportError"}}, ErrorKind::RequestFailed,
         "GET /api/v1/runtimes: Connection refused"},
        {ResponseReadFailed{"auth config response", {"too big", "TransportError"}}, ErrorKind::ResponseReadFailed,
         "failed to read response body for auth config response: too big"},
        {JsonParseFailed{"GET /x response", {"expected value at line 1 column 1", "JsonError"}},
         ErrorKind::JsonParseFailed, "failed to parse JSON for GET /x response: expected value at line 1 column 1"},
        {JsonSerializeFailed{"POST /x request body", {"bad", "JsonError"}}, ErrorKind::JsonSerializeFailed,
         "failed to serialize JSON for POST /x request body: bad"},
        {MissingField{"list_profiles", "branch (required with project)"}, ErrorKind::MissingField,
         "missing `branch (required with project)` in list_profiles"},
        {ApiError{404, "Not Found"}, ErrorKind::ApiError, "API error (HTTP 404): Not Found"},
        {RuntimePaused{}, ErrorKind::RuntimePaused,
         "workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) to resume before running"},
        {RuntimeStarting{}, ErrorKind::RuntimeStarting,
         "workspace/deployment is starting, not yet ready to accept flow runs"},
        {RuntimeInErrorState{}, ErrorKind::RuntimeInErrorState,
         "workspace/deployment is in error state and cannot run flows"},
        {RuntimeUnexpectedHealth{"Running"}, ErrorKind::RuntimeUnexpectedHealth,
         "workspace/deployment health is 'Running', expected 'running'"},
        {RuntimeHealthMissing{}, ErrorKind::RuntimeHealthMissing,
         "workspace/deployment has no health status, it may be initializing"},
        {NotFound{"workspace", "Sales"}, ErrorKind::NotFound, "no workspace found with title 'Sales'"},
        {NotFoundWithOptions{"model", "gpt", {}}, ErrorKind::NotFoundWithOptions,
         "no model found matching 'gpt', available: "},
        {NotFoundWithOptions{"model", "gpt", {"a", "b"}}, ErrorKind::NotFoundWithOptions,
         "no model found matching 'gpt', available: a, b"},
        {AmbiguousTitle{"workspace", "Sales", {{"a", "b"}, {"c", "d"}}}, ErrorKind::AmbiguousTitle,
         "multiple workspaces found with title 'Sales', use --uuid to specify one: a (b), c (d)"},
        {SseParseError{"invalid UTF-8"}, ErrorKind::SseParseError, "SSE stream error: invalid UTF-8"},
        {IvraStreamEndedUnexpectedly{"stream did not complete"}, ErrorKind::IvraStreamEndedUnexpectedly,
         "Ivra stream ended unexpectedly: stream did not complete"},
    };
    // The message is streamed with the kind check, so a kind mismatch names the case it came from.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
    }
    // Fixes the enum numbering itself, not just the set of names.
    EXPECT_EQ(static_cast<int>(ErrorKind::IvraStreamEndedUnexpectedly), 22);
}

// Variants that wrap an inner error, such as JwtSignFailed and RequestFailed, return that inner
// error from source(). Variants built only from their own fields, such as ApiError and
// MissingField, return nullptr.
TEST(Error, OnlyWrappingVariantsExposeTheirSource) {
    using namespace errors;
    Error sign = JwtSignFailed{{"signer said no", "JwtError"}};
    ASSERT_NE(sign.source(), nullptr);
    EXPECT_EQ(sign.source()->message, "signer said no");
    Error request = RequestFailed{"GET /x", {"refused", "TransportError"}};
    ASSERT_NE(request.source(), nullptr);
    EXPECT_EQ(request.source()->message, "refused");
    EXPECT_EQ(Error(ApiError{500, "x"}).source(), nullptr);
    EXPECT_EQ(Error(MissingField{"a", "b"}).source(), nullptr);
}

// The compact debug form writes the variant name, then its fields in braces, with strings quoted
// and inner quotes escaped. A variant without fields is just its name. debug(true) puts each field
// on its own line, indented four spaces, with a trailing comma.
TEST(Error, DebugFormNamesTheVariantAndFields) {
    using namespace errors;
    EXPECT_EQ(Error(RuntimePaused{}).debug(), "RuntimePaused");
    EXPECT_EQ(Error(ApiError{404, "No \"x\""}).debug(), "ApiError { status: 404, message: \"No \\\"x\\\"\" }");
    EXPECT_EQ(Error(AmbiguousTitle{"workspace", "S", {{"a", "b"}}}).debug(),
              "AmbiguousTitle { kind: \"workspace\", title: \"S\", matches: [(\"a\", \"b\")] }");
    EXPECT_EQ(Error(NotFound{"project", "P"}).debug(true), "NotFound {\n    kind: \"project\",\n    title: \"P\",\n}");
}

}  // namespace
}  // namespace elvora
