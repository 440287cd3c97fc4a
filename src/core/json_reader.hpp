#pragma once
// Strict JSON reader that keeps what generic JSON libraries throw away: object
// members in document order (duplicates included) and where every value ends,
// so record readers can point at the offending place in an API response.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace elvora::json {

// line counts from 1; column counts bytes since the start of the line, from 0.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct ParseError {
    std::string message;
    Position at;

    // "{message} at line {line} column {column}"
    std::string text() const;
};

struct Node {
    enum class Kind { Null, Bool, PosInt, NegInt, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t pos_int = 0;  // non-negative integers that fit u64
    std::int64_t neg_int = 0;   // negative integers that fit i64; "-0" lands here as 0
    double number = 0;          // fraction or exponent present, or an integer too big for the above
    std::string string;         // decoded UTF-8
    std::vector<Node> items;
    struct Member;
    std::vector<Member> members;  // document order, duplicates kept
    Position end;                 // just after the value's last byte

    bool is_null() const { return kind == Kind::Null; }
    bool is_bool() const { return kind == Kind::Bool; }
    bool is_integer() const { return kind == Kind::PosInt || kind == Kind::NegInt; }
    bool is_number() const { return is_integer() || kind == Kind::Float; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
};

struct Node::Member {
    std::string key;
    Position key_end;  // just after the key's closing quote
    Node value;
};

// Nesting deeper than this many arrays/objects is rejected.
inline constexpr std::size_t max_depth = 128;

// Exactly one document, optionally surrounded by space, tab, CR and LF.
BasicResult<Node, ParseError> parse(std::string_view text);

// Keys end up sorted bytewise; a repeated key keeps its last value.
nlohmann::json to_untyped(const Node& node);

// How a value is named in type errors, e.g. "integer `5`", "string \"x\"", "map".
std::string unexpected(const Node& node);

}  // namespace elvora::json
