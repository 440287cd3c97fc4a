/*
 * Defines Error as a tagged union holding one plain struct per failure case in a std::variant,
 * with ErrorKind naming the cases by position. kind() casts the variant index straight to
 * ErrorKind. The enumerators, the variant's alternatives and the name table in error.cpp must
 * therefore all stay in the same order. Any alternative converts implicitly into an Error. Result
 * and Status pair a value, or nothing, with an Error as the failure.
 */
#pragma once
// The one failure type of the client library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace elvora {

// A lower-level failure (transport, JSON, signer, clock) that caused an Error.
struct SourceError {
    std::string message;
    std::string kind;  // shown in the debug form, e.g. "TransportError"
};

namespace errors {
struct MissingConfig { std::string field; std::string env_var; std::string flag; };
struct InvalidServiceAccountKeyEncoding {};
struct InvalidServiceAccountKeyLength { std::size_t got = 0; };
struct InvalidEd25519SeedLength { std::size_t got = 0; };
struct JwtSignFailed { SourceError source; };
// Holds a pointer, not a copy, so the pointed-to text must outlive the Error.
struct MutexPoisoned { const char* name = ""; };
struct SystemClockBeforeUnixEpoch { SourceError source; };
struct RequestFailed { std::string context; SourceError source; };
struct ResponseReadFailed { std::string context; SourceError source; };
struct JsonParseFailed { std::string context; SourceError source; };
struct JsonSerializeFailed { std::string context; SourceError source; };
// Both fields are pointers, not copies, so the texts they point to must outlive the Error.
struct MissingField { const char* context = ""; const char* field = ""; };
// The status is printed as a number in both the message and the debug text.
struct ApiError { std::uint16_t status = 0; std::string message; };
struct RuntimePaused {};
struct RuntimeStarting {};
struct RuntimeInErrorState {};
struct RuntimeUnexpectedHealth { std::string health; };
struct RuntimeHealthMissing {};
struct NotFound { std::string kind; std::string title; };
struct NotFoundWithOptions { std::string kind; std::string title; std::vector<std::string> available; };
struct AmbiguousTitle { std::string kind; std::string title; std::vector<std::pair<std::string, std::string>> matches; };
struct SseParseError { std::string context; };
struct IvraStreamEndedUnexpectedly { std::string context; };
}  // namespace errors

// Enumerator order mirrors the Error::Variant alternatives because kind() casts the index
// directly; inserting or reordering one without the other mislabels every later case.
enum class ErrorKind {
    MissingConfig,
    InvalidServiceAccountKeyEncoding,
    InvalidServiceAccountKeyLength,
    InvalidEd25519SeedLength,
    JwtSignFailed,
    MutexPoisoned,
    SystemClockBeforeUnixEpoch,
    RequestFailed,
    ResponseReadFailed,
    JsonParseFailed,
    JsonSerializeFailed,
    MissingField,
    ApiError,
    RuntimePaused,
    RuntimeStarting,
    RuntimeInErrorState,
    RuntimeUnexpectedHealth,
    RuntimeHealthMissing,
    NotFound,
    NotFoundWithOptions,
    AmbiguousTitle,
    SseParseError,
    IvraStreamEndedUnexpectedly,
};

class Error {
public:
    // Alternatives in the order of ErrorKind.
    using Variant = std::variant<
        errors::MissingConfig, errors::InvalidServiceAccountKeyEncoding, errors::InvalidServiceAccountKeyLength,
        errors::InvalidEd25519SeedLength, errors::JwtSignFailed, errors::MutexPoisoned,
        errors::SystemClockBeforeUnixEpoch, errors::RequestFailed, errors::ResponseReadFailed,
        errors::JsonParseFailed, errors::JsonSerializeFailed, errors::MissingField, errors::ApiError,
        errors::RuntimePaused, errors::RuntimeStarting, errors::RuntimeInErrorState,
        errors::RuntimeUnexpectedHealth, errors::RuntimeHealthMissing, errors::NotFound,
        errors::NotFoundWithOptions, errors::AmbiguousTitle, errors::SseParseError,
        errors::IvraStreamEndedUnexpectedly>;

    // Implicit conversion from any alternative lets code return errors::NotFound{...} where an
    // Error is expected. The constraint excludes Error itself, so copies and moves use the
    // implicit constructors.
    template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
    Error(V&& v) : v_(std::forward<V>(v)) {}

    ErrorKind kind() const { return static_cast<ErrorKind>(v_.index()); }
    const Variant& variant() const { return v_; }
    // Returns nullptr when a different alternative is active.
    template <class V>
    const V* as() const { return std::get_if<V>(&v_); }

    // The text every front end shows.
    std::string message() const;
    // The lower-level failure behind this one, if the variant carries it.
    const SourceError* source() const;
    // Variant name and fields, for developers; `alternate` gives the indented layout.
    std::string debug(bool alternate = false) const;

private:
    Variant v_;
};

// The kind must be a declared enumerator, since it indexes a fixed table.
const char* error_kind_name(ErrorKind kind);

template <class T>
using Result = BasicResult<T, Error>;
using Status = BasicResult<void, Error>;

}  // namespace elvora
