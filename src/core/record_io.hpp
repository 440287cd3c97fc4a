#pragma once
// Strict reading of API records and their declared-order writers.
//
// Each record lists its fields once (name, member, second key, default); that
// table drives reading, JSON output and every other writer, so the front ends
// never write a record by hand.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/optional_text.hpp"
#include "core/raw_json.hpp"
#include "core/result.hpp"

namespace elvora {

// Untyped JSON values keep their object members sorted by key.
using Json = nlohmann::json;
// Free-form values of replies are RawJson (core/raw_json.hpp): compact text
// that turns into a Json when used.
// Output keeps the declared order of record fields.
using OrderedJson = nlohmann::ordered_json;

struct ReadError {
    std::string message;
    json::Position at;
    std::string text() const {
        return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
    }
};

template <class R, class M>
struct Field {
    using Record = R;
    using Member = M;
    std::string_view name;
    M R::*member;
    std::string_view second_key;
    // An absent key, or a missing trailing element of the array form, takes the default.
    bool defaulted;
    // An absent optional value leaves its key out of the output instead of writing null.
    bool omit_if_absent = false;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, std::string_view second_key = {}) {
    return {name, member, second_key, false};
}
template <class R, class M>
constexpr Field<R, M> defaulted_field(std::string_view name, M R::*member, std::string_view second_key = {}) {
    return {name, member, second_key, true};
}

template <class R, class M>
constexpr Field<R, std::optional<M>> field_omitted_if_absent(std::string_view name, std::optional<M> R::*member) {
    return {name, member, {}, false, true};
}

template <class T>
concept ApiRecord = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <>
struct IsOptional<OptionalText> : std::true_type {};

// Value readers, reading a validated document in place (json::View). Every
// one either fills `out` or sets `err` and returns false.
bool read_value(const json::View& node, std::string& out, ReadError& err);
bool read_value(const json::View& node, bool& out, ReadError& err);
bool read_value(const json::View& node, std::uint32_t& out, ReadError& err);
bool read_value(const json::View& node, std::uint64_t& out, ReadError& err);
bool read_value(const json::View& node, Json& out, ReadError& err);
bool read_value(const json::View& node, RawJson& out, ReadError& err);
// null reads as absent.
bool read_value(const json::View& node, OptionalText& out, ReadError& err);

template <class T>
bool read_value(const json::View& node, std::optional<T>& out, ReadError& err);
template <class T>
bool read_value(const json::View& node, std::vector<T>& out, ReadError& err);
template <ApiRecord R>
bool read_value(const json::View& node, R& out, ReadError& err);

inline ReadError type_error(const json::View& node, std::string_view expected) {
    return ReadError{"invalid type: " + json::unexpected(node) + ", expected " + std::string(expected), node.end()};
}

template <class T>
bool read_value(const json::View& node, std::optional<T>& out, ReadError& err) {
    if (node.kind() == json::Node::Kind::Null) {
        out.reset();
        return true;
    }
    T value{};
    if (!read_value(node, value, err)) return false;
    out = std::move(value);
    return true;
}

template <class T>
bool read_value(const json::View& node, std::vector<T>& out, ReadError& err) {
    if (node.kind() != json::Node::Kind::Array) {
        err = type_error(node, "a sequence");
        return false;
    }
    out.clear();
    const auto items = node.items();
    // Room for every item at once spares the copies of growth, as a list may
    // be most of a large reply; but tiny items may stand for values far larger
    // than their text, so never reserve more than a few times that text.
    const std::size_t count = items.size();
    if (count * sizeof(T) <= 16 * node.source().size()) out.reserve(count);
    for (const auto& item : items) {
        T value{};
        if (!read_value(item, value, err)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

namespace detail {

template <class Tuple, class F, std::size_t... I>
void for_each_field(const Tuple& fields, F&& f, std::index_sequence<I...>) {
    (f(std::get<I>(fields), I), ...);
}

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
    detail::for_each_field(fields, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

inline std::string length_text(std::string_view record, std::size_t n) {
    return "struct " + std::string(record) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace detail

template <ApiRecord R>
bool read_value(const json::View& node, R& out, ReadError& err) {
    static constexpr auto fields = R::fields();
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    using Kind = json::Node::Kind;
    const Kind kind = node.kind();

    if (kind == Kind::Object) {
        std::bitset<count> seen;
        for (const auto& member : node.members()) {
            bool ok = true;
            bool matched = false;
            detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
                if (matched) return;
                if (member.key != f.name && (f.second_key.empty() || member.key != f.second_key)) return;
                matched = true;
                if (seen[i]) {
                    err = ReadError{"duplicate field `" + std::string(f.name) + "`", member.key_end()};
                    ok = false;
                    return;
                }
                seen[i] = true;
                ok = read_value(member.value, out.*(f.member), err);
            });
            if (!ok) return false;
        }
        bool ok = true;
        detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
            using M = typename std::remove_cvref_t<decltype(f)>::Member;
            if (!ok || seen[i]) return;
            if (f.defaulted || IsOptional<M>::value) {
                out.*(f.member) = M{};
            } else {
                err = ReadError{"missing field `" + std::string(f.name) + "`", node.end()};
                ok = false;
            }
        });
        return ok;
    }

    if (kind == Kind::Array) {
        const auto items = node.items();
        auto item = items.begin();
        std::size_t read = 0;
        bool ok = true;
        detail::for_each_field(fields, [&](const auto& f, std::size_t) {
            using M = typename std::remove_cvref_t<decltype(f)>::Member;
            if (!ok) return;
            if (item != items.end()) {
                ok = read_value(*item, out.*(f.member), err);
                ++item;
                ++read;
            } else if (f.defaulted) {
                out.*(f.member) = M{};
            } else {
                // Every item has been read, so there are `read` of them.
                err = ReadError{"invalid length " + std::to_string(read) + ", expected " +
                                    detail::length_text(R::record_name, count),
                                node.end()};
                ok = false;
            }
        });
        if (ok && item != items.end()) {
            err = ReadError{"trailing characters", item->end()};
            ok = false;
        }
        return ok;
    }

    err = type_error(node, "struct " + std::string(R::record_name));
    return false;
}

// Reads one whole document (white space around it allowed) as T. The whole
// text is checked first, so a syntax error anywhere wins over a record error,
// then read in place: no tree of the document is built.
template <class T>
BasicResult<T, std::string> decode_document(std::string_view text) {
    if (auto invalid = json::validate(text)) return fail(invalid->text());
    T value{};
    ReadError err;
    if (!read_value(json::View::root(text), value, err)) return fail(err.text());
    return value;
}

// Writers to declared-order JSON.
inline OrderedJson to_output(const std::string& v) { return v; }
inline OrderedJson to_output(bool v) { return v; }
inline OrderedJson to_output(std::uint32_t v) { return v; }
inline OrderedJson to_output(std::uint64_t v) { return v; }
OrderedJson to_output(const Json& v);
OrderedJson to_output(const RawJson& v);
OrderedJson to_output(const OptionalText& v);

template <class T>
OrderedJson to_output(const std::optional<T>& v);
template <class T>
OrderedJson to_output(const std::vector<T>& v);
template <ApiRecord R>
OrderedJson to_output(const R& record);

template <class T>
OrderedJson to_output(const std::optional<T>& v) {
    if (!v) return nullptr;
    return to_output(*v);
}

template <class T>
OrderedJson to_output(const std::vector<T>& v) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : v) out.push_back(to_output(item));
    return out;
}

template <class T>
constexpr bool is_present(const std::optional<T>& v) { return v.has_value(); }
inline bool is_present(const OptionalText& v) { return v.has_value(); }
template <class T>
constexpr bool is_present(const T&) { return true; }

template <ApiRecord R>
void write_fields(const R& record, OrderedJson& object) {
    static constexpr auto fields = R::fields();
    detail::for_each_field(fields, [&](const auto& f, std::size_t) {
        if (f.omit_if_absent && !is_present(record.*(f.member))) return;
        object[std::string(f.name)] = to_output(record.*(f.member));
    });
}

template <ApiRecord R>
OrderedJson to_output(const R& record) {
    OrderedJson object = OrderedJson::object();
    write_fields(record, object);
    return object;
}

}  // namespace elvora
