/*
 * Turns an Error into text in three forms: message() for users, source() for the wrapped
 * lower-level failure, and debug() for developers. Each form dispatches on the active variant
 * alternative with std::visit over an Overloaded set of lambdas. message() has a lambda for every
 * alternative and no fallback, so a new alternative fails to compile until it gets its text.
 * source() and debug() instead fall back to a generic lambda for alternatives without the relevant
 * fields. debug() collects name/value pairs in a DebugFields and hands them, with the name from
 * error_kind_name, to render_debug.
 */
#include "core/error.hpp"

#include <sstream>

#include "core/overloaded.hpp"
#include "core/text.hpp"

namespace elvora {
namespace {

// Appended only to the MissingConfig message, set off from it by a blank line.
const char* const kHint =
    "\n\n  hint: if you don't have an Elvora Instance yet, run `elvora-tools signup`\n"
    "        then create a service account in Settings and set the env vars";

// Debug rendering: texts quoted with escapes, lists in brackets, pairs in parentheses.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes 0x80 and above from comparing as negative, so they
    // reach the copy branch and UTF-8 text passes through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Ordered name/value pairs whose values are stored already rendered; output order is the order of
// the add calls.
struct DebugFields {
    std::vector<std::pair<std::string, std::string>> fields;
    void add(const char* name, std::string value) { fields.emplace_back(name, std::move(value)); }
    void text(const char* name, const std::string& v) { add(name, quoted(v)); }
    void number(const char* name, std::size_t v) { add(name, std::to_string(v)); }
    // Renders the cause as its kind followed by its quoted message, e.g. kind TransportError with
    // message timed out gives TransportError("timed out").
    void source(const SourceError& s) { add("source", s.kind + "(" + quoted(s.message) + ")"); }
};

// A variant with no fields renders as its bare name, e.g. RuntimePaused. Otherwise the compact
// form looks like ApiError { status: 404, message: "gone" }. The alternate form puts each field on
// its own line, indented four spaces and followed by a comma, with the closing brace on a final
// line.
std::string render_debug(const char* name, const DebugFields& d, bool alternate) {
    if (d.fields.empty()) return name;
    std::string out = name;
    if (alternate) {
        out += " {\n";
        for (const auto& [k, v] : d.fields) out += "    " + k + ": " + v + ",\n";
        return out + "}";
    }
    out += " { ";
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        // The separator goes only between fields, so none leads or trails.
        if (i) out += ", ";
        out += d.fields[i].first + ": " + d.fields[i].second;
    }
    return out + " }";
}

}  // namespace

const char* error_kind_name(ErrorKind kind) {
    // One name per ErrorKind enumerator in the same order, because the lookup below indexes the
    // table by the enumerator's value.
    static const char* const names[] = {
        "MissingConfig", "InvalidServiceAccountKeyEncoding", "InvalidServiceAccountKeyLength",
        "InvalidEd25519SeedLength", "JwtSignFailed", "MutexPoisoned", "SystemClockBeforeUnixEpoch",
        "RequestFailed", "ResponseReadFailed", "JsonParseFailed", "JsonSerializeFailed", "MissingField",
        "ApiError", "RuntimePaused", "RuntimeStarting", "RuntimeInErrorState", "RuntimeUnexpectedHealth",
        "RuntimeHealthMissing", "NotFound", "NotFoundWithOptions", "AmbiguousTitle", "SseParseError",
        "IvraStreamEndedUnexpectedly"};
    return names[static_cast<int>(kind)];
}

std::string Error::message() const {
    using namespace errors;
    return std::visit(
        Overloaded{
            [](const MissingConfig& e) {
                // For example field token, env var T and flag token give "token is required, set T
                // or pass --token" followed by the hint.
                return e.field + " is required, set " + e.env_var + " or pass --" + e.flag + kHint;
            },
            [](const InvalidServiceAccountKeyEncoding&) {
                return std::string("failed to decode service account key from base64");
            },
            [](const InvalidServiceAccountKeyLength& e) {
                return "service account key must be 32 bytes (Ed25519 seed), got " + std::to_string(e.got);
            },
            [](const InvalidEd25519SeedLength& e) {
                return "expected 32-byte Ed25519 seed, got " + std::to_string(e.got) + " bytes";
            },
            [](const JwtSignFailed&) { return std::string("failed to sign JWT"); },
            [](const MutexPoisoned& e) {
                return std::string("internal synchronization error: ") + e.name +
                       " mutex poisoned, client state may be inconsistent \u2014 recreate client";
            },
            [](const SystemClockBeforeUnixEpoch&) { return std::string("system clock before Unix epoch"); },
            [](const RequestFailed& e) { return e.context + ": " + e.source.message; },
            [](const ResponseReadFailed& e) {
                return "failed to read response body for " + e.context + ": " + e.source.message;
            },
            [](const JsonParseFailed& e) {
                return "failed to parse JSON for " + e.context + ": " + e.source.message;
            },
            [](const JsonSerializeFailed& e) {
                return "failed to serialize JSON for " + e.context + ": " + e.source.message;
            },
            [](const MissingField& e) {
                return std::string("missing `") + e.field + "` in " + e.context;
            },
            [](const ApiError& e) {
                return "API error (HTTP " + std::to_string(e.status) + "): " + e.message;
            },
            [](const RuntimePaused&) {
                return std::string(
                    "workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) to resume before "
                    "running");
            },
            [](const RuntimeStarting&) {
                return std::string("workspace/deployment is starting, not yet ready to accept flow runs");
            },
            [](const RuntimeInErrorState&) {
                return std::string("workspace/deployment is in error state and cannot run flows");
            },
            [](const RuntimeUnexpectedHealth& e) {
                return "workspace/deployment health is '" + e.health + "', expected 'running'";
            },
            [](const RuntimeHealthMissing&) {
                return std::string("workspace/deployment has no health status, it may be initializing");
            },
            [](const NotFound& e) { return "no " + e.kind + " found with title '" + e.title + "'"; },
            [](const NotFoundWithOptions& e) {
                // An empty available list leaves the text ending in "available: ".
                return "no " + e.kind + " found matching '" + e.title + "', available: " + join(e.available, ", ");
            },
            [](const AmbiguousTitle& e) {
                std::vector<std::string> shown;
                // Each match pair is shown as first (second).
                for (const auto& [first, second] : e.matches) shown.push_back(first + " (" + second + ")");
                // The plural is formed by appending s to kind, so kind flow yields "multiple
                // flows".
                return "multiple " + e.kind + "s found with title '" + e.title +
                       "', use --uuid to specify one: " + join(shown, ", ");
            },
            [](const SseParseError& e) { return "SSE stream error: " + e.context; },
            [](const IvraStreamEndedUnexpectedly& e) { return "Ivra stream ended unexpectedly: " + e.context; },
        },
        v_);
}

const SourceError* Error::source() const {
    using namespace errors;
    // Only the six alternatives that hold a SourceError return its address, and the generic lambda
    // gives nullptr for the rest. The exact non-template overloads win over the generic lambda in
    // overload resolution. The pointer refers into this Error, so it stays valid only as long as
    // the Error lives unchanged.
    return std::visit(
        Overloaded{
            [](const JwtSignFailed& e) -> const SourceError* { return &e.source; },
            [](const SystemClockBeforeUnixEpoch& e) -> const SourceError* { return &e.source; },
            [](const RequestFailed& e) -> const SourceError* { return &e.source; },
            [](const ResponseReadFailed& e) -> const SourceError* { return &e.source; },
            [](const JsonParseFailed& e) -> const SourceError* { return &e.source; },
            [](const JsonSerializeFailed& e) -> const SourceError* { return &e.source; },
            [](const auto&) -> const SourceError* { return nullptr; },
        },
        v_);
}

std::string Error::debug(bool alternate) const {
    using namespace errors;
    DebugFields d;
    // Alternatives without a lambda below, such as the data-less Runtime cases, add no fields and
    // so render as their bare name.
    std::visit(
        Overloaded{
            [&](const MissingConfig& e) {
                d.text("field", e.field);
                d.text("env_var", e.env_var);
                d.text("flag", e.flag);
            },
            [&](const InvalidServiceAccountKeyLength& e) { d.number("got", e.got); },
            [&](const InvalidEd25519SeedLength& e) { d.number("got", e.got); },
            [&](const JwtSignFailed& e) { d.source(e.source); },
            [&](const MutexPoisoned& e) { d.text("name", e.name); },
            [&](const SystemClockBeforeUnixEpoch& e) { d.source(e.source); },
            [&](const RequestFailed& e) { d.text("context", e.context); d.source(e.source); },
            [&](const ResponseReadFailed& e) { d.text("context", e.context); d.source(e.source); },
            [&](const JsonParseFailed& e) { d.text("context", e.context); d.source(e.source); },
            [&](const JsonSerializeFailed& e) { d.text("context", e.context); d.source(e.source); },
            [&](const MissingField& e) { d.text("context", e.context); d.text("field", e.field); },
            [&](const ApiError& e) { d.number("status", e.status); d.text("message", e.message); },
            [&](const RuntimeUnexpectedHealth& e) { d.text("health", e.health); },
            [&](const NotFound& e) { d.text("kind", e.kind); d.text("title", e.title); },
            [&](const NotFoundWithOptions& e) {
                d.text("kind", e.kind);
                d.text("title", e.title);
                std::string list = "[";
                // Builds a bracketed list of quoted texts, e.g. ["a", "b"]; an empty vector gives
                // [].
                for (std::size_t i = 0; i < e.available.size(); ++i) list += (i ? ", " : "") + quoted(e.available[i]);
                d.add("available", list + "]");
            },
            [&](const AmbiguousTitle& e) {
                d.text("kind", e.kind);
                d.text("title", e.title);
                std::string list = "[";
                for (std::size_t i = 0; i < e.matches.size(); ++i)
                    list += (i ? ", (" : "(") + quoted(e.matches[i].first) + ", " + quoted(e.matches[i].second) + ")";
                d.add("matches", list + "]");
            },
            [&](const SseParseError& e) { d.text("context", e.context); },
            [&](const IvraStreamEndedUnexpectedly& e) { d.text("context", e.context); },
            [&](const auto&) {},
        },
        v_);
    // The name comes from kind(), so it is the same string error_kind_name returns for this
    // alternative.
    return render_debug(error_kind_name(kind()), d, alternate);
}

}  // namespace elvora
