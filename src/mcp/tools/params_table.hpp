#pragma once
// Parameter records of the MCP tools: each record lists its fields once (name,
// member, description) and that one table drives the argument decoder, the
// published JSON Schema and the spec writer, so they cannot drift apart.
//
// A field's kind follows from its member type: a required text, or an optional
// text, unsigned integer, boolean, list of texts, any JSON value or nested
// record. The decoder's messages read like a typical serde-style decoder's
// ("invalid type: ...", "invalid value: ...", "missing field `x`"), because
// agents and their developers already know that wording.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace elvora::mcp {

// Free-form values and schemas: objects keep their members sorted by key.
using Json = nlohmann::json;

inline constexpr std::string_view SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema";

template <class R, class M>
struct Param {
    using Record = R;
    using Member = M;
    std::string_view name;
    M R::*member;
    std::string_view description;
};

template <class R, class M>
constexpr Param<R, M> param(std::string_view name, M R::*member, std::string_view description) {
    return {name, member, description};
}

template <class T>
concept ParamRecord = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::params();
};

// A record that keeps every argument key it does not name (with its value).
template <class T>
concept KeepsExtraKeys = requires(T& t) {
    { t.extra } -> std::same_as<Json&>;
};

// A record published with a description of its own (nested records only).
template <class T>
concept DescribedRecord = requires {
    { T::record_description } -> std::convertible_to<std::string_view>;
};

// How a value is named in type errors, e.g. "integer `5`", "string \"x\"", "map".
std::string unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// Scalar readers: fill `out`, or set `err` and return false.
bool read_text(const Json& value, std::string& out, std::string& err);
bool read_flag(const Json& value, bool& out, std::string& err);
bool read_u32(const Json& value, std::uint32_t& out, std::string& err);
bool read_u64(const Json& value, std::uint64_t& out, std::string& err);
bool read_text_list(const Json& value, std::vector<std::string>& out, std::string& err);

template <ParamRecord R>
bool read_record(const Json& value, R& out, std::string& err);
template <ParamRecord R>
Json fields_schema(Json& defs);

// The kind of a field: whether it is required, how it is read, its property
// schema (before its "description") and how a present value is written.
template <class M>
struct FieldKind;

template <>
struct FieldKind<std::string> {
    static constexpr bool required = true;
    static bool read(const Json& v, std::string& out, std::string& err) { return read_text(v, out, err); }
    static Json schema(Json&) { return {{"type", "string"}}; }
};

// Every optional kind takes null as absent.
template <class T>
struct OptionalKind {
    static constexpr bool required = false;
    template <class Reader>
    static bool read_with(const Json& v, std::optional<T>& out, std::string& err, Reader reader) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        T value{};
        if (!reader(v, value, err)) return false;
        out = std::move(value);
        return true;
    }
    static Json nullable(const char* type) { return {{"type", Json::array({type, "null"})}}; }
};

template <>
struct FieldKind<std::optional<std::string>> : OptionalKind<std::string> {
    static bool read(const Json& v, std::optional<std::string>& out, std::string& err) {
        return read_with(v, out, err, read_text);
    }
    static Json schema(Json&) { return nullable("string"); }
    static Json write(const std::string& v) { return v; }
};

template <>
struct FieldKind<std::optional<bool>> : OptionalKind<bool> {
    static bool read(const Json& v, std::optional<bool>& out, std::string& err) {
        return read_with(v, out, err, read_flag);
    }
    static Json schema(Json&) { return nullable("boolean"); }
    static Json write(bool v) { return v; }
};

template <>
struct FieldKind<std::optional<std::uint32_t>> : OptionalKind<std::uint32_t> {
    static bool read(const Json& v, std::optional<std::uint32_t>& out, std::string& err) {
        return read_with(v, out, err, read_u32);
    }
    static Json schema(Json&) {
        Json s = nullable("integer");
        s["format"] = "uint32";
        s["minimum"] = 0;
        return s;
    }
    static Json write(std::uint32_t v) { return v; }
};

template <>
struct FieldKind<std::optional<std::uint64_t>> : OptionalKind<std::uint64_t> {
    static bool read(const Json& v, std::optional<std::uint64_t>& out, std::string& err) {
        return read_with(v, out, err, read_u64);
    }
    static Json schema(Json&) {
        Json s = nullable("integer");
        s["format"] = "uint64";
        s["minimum"] = 0;
        return s;
    }
    static Json write(std::uint64_t v) { return v; }
};

template <>
struct FieldKind<std::optional<std::vector<std::string>>> : OptionalKind<std::vector<std::string>> {
    static bool read(const Json& v, std::optional<std::vector<std::string>>& out, std::string& err) {
        return read_with(v, out, err, read_text_list);
    }
    static Json schema(Json&) {
        Json s = nullable("array");
        s["items"] = {{"type", "string"}};
        return s;
    }
    static Json write(const std::vector<std::string>& v) { return v; }
};

// Any JSON value but null, taken unchanged; the empty schema accepts everything.
template <>
struct FieldKind<std::optional<Json>> : OptionalKind<Json> {
    static bool read(const Json& v, std::optional<Json>& out, std::string&) {
        if (v.is_null()) {
            out.reset();
        } else {
            out = v;
        }
        return true;
    }
    static Json schema(Json&) { return Json::object(); }
    static Json write(const Json& v) { return v; }
};

// A nested record, published once under "$defs" and referred to from the field.
template <ParamRecord R>
struct FieldKind<std::optional<R>> : OptionalKind<R> {
    static bool read(const Json& v, std::optional<R>& out, std::string& err) {
        return OptionalKind<R>::read_with(v, out, err, read_record<R>);
    }
    static Json schema(Json& defs) {
        const std::string name(R::record_name);
        if (!defs.contains(name)) {
            Json def = fields_schema<R>(defs);
            if constexpr (DescribedRecord<R>) def["description"] = std::string(R::record_description);
            defs[name] = std::move(def);
        }
        return {{"anyOf", Json::array({Json{{"$ref", "#/$defs/" + name}}, Json{{"type", "null"}}})}};
    }
};

namespace detail {

template <class Tuple, class F, std::size_t... I>
void for_each_param(const Tuple& fields, F&& f, std::index_sequence<I...>) {
    (f(std::get<I>(fields), I), ...);
}

template <class Tuple, class F>
void for_each_param(const Tuple& fields, F&& f) {
    detail::for_each_param(fields, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class P>
using KindOf = FieldKind<typename std::remove_cvref_t<P>::Member>;

}  // namespace detail

// Reads an arguments object: known keys by exact name, other keys ignored (or
// kept, for a record with `extra`); the first failing member ends the reading;
// then the first required field not given, in field order, is reported.
template <ParamRecord R>
bool read_record(const Json& value, R& out, std::string& err) {
    if (!value.is_object()) {
        err = invalid_type(value, "struct " + std::string(R::record_name));
        return false;
    }
    static constexpr auto fields = R::params();
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    std::bitset<count> seen;
    for (const auto& item : value.items()) {
        // Plain references, not a structured binding: lambdas of clang before 16 cannot capture those.
        const std::string& key = item.key();
        const Json& member = item.value();
        bool matched = false;
        bool ok = true;
        detail::for_each_param(fields, [&](const auto& f, std::size_t i) {
            if (matched || key != f.name) return;
            matched = true;
            seen[i] = true;
            ok = detail::KindOf<decltype(f)>::read(member, out.*(f.member), err);
        });
        if (!ok) return false;
        if constexpr (KeepsExtraKeys<R>) {
            if (!matched) out.extra[key] = member;
        }
    }
    bool ok = true;
    detail::for_each_param(fields, [&](const auto& f, std::size_t i) {
        if (!ok || seen[i] || !detail::KindOf<decltype(f)>::required) return;
        err = "missing field `" + std::string(f.name) + "`";
        ok = false;
    });
    return ok;
}

// A call's arguments as the record; no arguments read as the empty object.
template <ParamRecord R>
std::optional<R> decode_params(const Json* arguments, std::string& err) {
    static const Json empty = Json::object();
    R record{};
    if (!read_record(arguments ? *arguments : empty, record, err)) return std::nullopt;
    return record;
}

// {"type": "object"} with "properties" and "required" as far as the record has
// them; nested records land in `defs`.
template <ParamRecord R>
Json fields_schema(Json& defs) {
    Json schema = {{"type", "object"}};
    static constexpr auto fields = R::params();
    detail::for_each_param(fields, [&](const auto& f, std::size_t) {
        using Kind = detail::KindOf<decltype(f)>;
        Json property = Kind::schema(defs);
        property["description"] = std::string(f.description);
        schema["properties"][std::string(f.name)] = std::move(property);
        if (Kind::required) schema["required"].push_back(std::string(f.name));
    });
    return schema;
}

template <ParamRecord R>
Json generate_schema() {
    Json defs = Json::object();
    Json schema = fields_schema<R>(defs);
    schema["title"] = std::string(R::record_name);
    schema["$schema"] = std::string(SCHEMA_DIALECT);
    if (!defs.empty()) schema["$defs"] = std::move(defs);
    return schema;
}

// The record's schema, generated at most once per thread and shared.
template <ParamRecord R>
std::shared_ptr<const Json> input_schema() {
    thread_local const std::shared_ptr<const Json> schema = std::make_shared<const Json>(generate_schema<R>());
    return schema;
}

// The present named fields as an object, then every kept extra key.
template <ParamRecord R>
Json record_to_json(const R& record) {
    Json out = Json::object();
    static constexpr auto fields = R::params();
    detail::for_each_param(fields, [&](const auto& f, std::size_t) {
        const auto& value = record.*(f.member);
        if (value) out[std::string(f.name)] = detail::KindOf<decltype(f)>::write(*value);
    });
    if constexpr (KeepsExtraKeys<R>) {
        for (const auto& [key, value] : record.extra.items()) out[key] = value;
    }
    return out;
}

}  // namespace elvora::mcp
