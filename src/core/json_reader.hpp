#pragma once
// Strict JSON reader that keeps what generic JSON libraries throw away: object
// members in document order (duplicates included) and where every value ends,
// so record readers can point at the offending place in an API response.
//
// Two ways to read: parse() builds a tree of Nodes (handy for small documents,
// costly per value), validate() then View read a document in place, so a
// reply of any shape costs no memory beyond its own text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <iterator>
#include <optional>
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

// Where a reader that consumed text[0, offset) stands.
Position position_at(std::string_view text, std::size_t offset);

// The checks of parse(), with its exact errors, building nothing.
std::optional<ParseError> validate(std::string_view text);

// One value inside a text that validate() accepted, read in place: nothing is
// decoded before it is asked for. Cheap to copy; the text must outlive it.
// Reaching a later item or member scans the text of the ones before it.
class View {
public:
    class Items;
    class Members;
    struct Member;

    View() = default;
    // The document's value. `text` must be one that validate() accepted.
    static View root(std::string_view text);

    Node::Kind kind() const;
    bool is_null() const { return kind() == Node::Kind::Null; }
    bool is_string() const { return kind() == Node::Kind::String; }
    bool is_array() const { return kind() == Node::Kind::Array; }
    bool is_object() const { return kind() == Node::Kind::Object; }

    // Each only for a value of its kind.
    bool boolean() const;
    std::uint64_t pos_int() const;
    std::int64_t neg_int() const;
    double number() const;
    std::string string() const;  // decoded UTF-8

    Items items() const;      // an array's items
    Members members() const;  // an object's members, document order, duplicates kept
    // An object's value under `key`, the last one when the key repeats (as
    // every reader of an object keeps it); none when absent or not an object.
    std::optional<View> find(std::string_view key) const;

    std::string_view source() const;  // the value's own text
    std::size_t end_offset() const;   // just after the value's last byte
    Position end() const { return position_at(text_, end_offset()); }

private:
    View(std::string_view text, std::size_t start) : text_(text), start_(start) {}
    std::string_view text_;
    std::size_t start_ = 0;  // the value's first byte
};

struct View::Member {
    std::string key;  // decoded
    View value;
    std::size_t key_end_offset = 0;  // just after the key's closing quote
    Position key_end() const { return position_at(value.text_, key_end_offset); }
};

class View::Items {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = View;
        using difference_type = std::ptrdiff_t;
        using pointer = const View*;
        using reference = const View&;

        iterator() = default;
        const View& operator*() const { return item_; }
        const View* operator->() const { return &item_; }
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return item_.start_ == other.item_.start_; }

    private:
        friend class Items;
        explicit iterator(View item) : item_(item) {}
        View item_;  // start_ 0 is the end: no item starts a document
    };

    iterator begin() const;
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }
    std::size_t size() const;  // counts: scans every item

private:
    friend class View;
    explicit Items(View array) : array_(array) {}
    View array_;
};

class View::Members {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = const Member*;
        using reference = const Member&;

        iterator() = default;
        const Member& operator*() const { return member_; }
        const Member* operator->() const { return &member_; }
        iterator& operator++();
        bool operator==(const iterator& other) const { return key_start_ == other.key_start_; }

    private:
        friend class Members;
        iterator(std::string_view text, std::size_t key_start);
        std::size_t key_start_ = 0;  // 0 is the end
        Member member_;
    };

    iterator begin() const;
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }
    std::size_t size() const;  // counts: scans every member

private:
    friend class View;
    explicit Members(View object) : object_(object) {}
    View object_;
};

// Keys end up sorted bytewise; a repeated key keeps its last value.
nlohmann::json to_untyped(const View& value);

std::string unexpected(const View& value);

}  // namespace elvora::json
