#pragma once
// Pretty JSON (two-space indent) of records and values, written as text
// straight from the value: the same text as `to_output(value).dump(2)`, without
// building the tree, which costs tens of bytes a value. A free-form value
// (RawJson) is walked in place, in the form its tree would print: object keys
// sorted bytewise, a repeated key keeping its last value.
//
// Texts are escaped by nlohmann's own writer, so a string that is not UTF-8
// throws its nlohmann::json::exception ("invalid UTF-8 byte ..."), as dump does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/record_io.hpp"

namespace elvora {

// Writes the pretty text piece by piece, or only counts its bytes, so that a
// first pass can size the text exactly: doubling a string's room as it grows
// would cost up to three times the text at the moment it moves.
class PrettyJsonWriter {
public:
    // Without an output the writer only counts.
    explicit PrettyJsonWriter(std::string* out) : out_(out) {}
    std::size_t size() const { return size_; }

    void null_value() { put("null"); }
    void value(bool v) { put(v ? "true" : "false"); }
    void value(std::uint64_t v);
    void value(std::int64_t v);
    void value(double v);
    void string_value(std::string_view v);
    void value(const Json& v);
    void value(const OrderedJson& v);
    void value(const RawJson& v);

    // A container's parts: item() before each array item, key() before each
    // member's value.
    void begin_array() { open('['); }
    void item() { next_element(); }
    void end_array() { close(']'); }
    void begin_object() { open('{'); }
    void key(std::string_view name);
    void end_object() { close('}'); }

private:
    template <class J>
    void tree_value(const J& v);
    void view_value(const json::View& v, std::string_view base);
    void view_object(const json::View& v, std::string_view base);
    void string_value(std::string&& v);
    // Writes `v` quoted when it needs no escape; false (nothing written) otherwise.
    bool put_plain_string(std::string_view v);

    void put(std::string_view text) {
        if (out_) out_->append(text);
        size_ += text.size();
    }
    void put(char c) {
        if (out_) out_->push_back(c);
        ++size_;
    }
    void put_spaces(std::size_t n) {
        if (out_) out_->append(n, ' ');
        size_ += n;
    }
    void open(char bracket);
    void close(char bracket);
    void next_element();

    std::string* out_;
    std::size_t size_ = 0;
    // For each open container, whether it has an element yet: an empty one
    // prints as "[]" or "{}" on one line.
    std::vector<bool> filled_;
};

inline void write_pretty(PrettyJsonWriter& w, const std::string& v) { w.string_value(v); }
inline void write_pretty(PrettyJsonWriter& w, bool v) { w.value(v); }
inline void write_pretty(PrettyJsonWriter& w, std::uint32_t v) { w.value(std::uint64_t{v}); }
inline void write_pretty(PrettyJsonWriter& w, std::uint64_t v) { w.value(v); }
inline void write_pretty(PrettyJsonWriter& w, const Json& v) { w.value(v); }
inline void write_pretty(PrettyJsonWriter& w, const OrderedJson& v) { w.value(v); }
inline void write_pretty(PrettyJsonWriter& w, const RawJson& v) { w.value(v); }
inline void write_pretty(PrettyJsonWriter& w, const OptionalText& v) {
    if (v) {
        w.string_value(*v);
    } else {
        w.null_value();
    }
}

template <class T>
void write_pretty(PrettyJsonWriter& w, const std::optional<T>& v);
template <class T>
void write_pretty(PrettyJsonWriter& w, const std::vector<T>& v);
template <ApiRecord R>
void write_pretty(PrettyJsonWriter& w, const R& record);
// Enumerations print as their to_output() text.
template <class E>
    requires std::is_enum_v<E>
void write_pretty(PrettyJsonWriter& w, E v) {
    w.value(to_output(v));
}

template <class T>
void write_pretty(PrettyJsonWriter& w, const std::optional<T>& v) {
    if (v) {
        write_pretty(w, *v);
    } else {
        w.null_value();
    }
}

template <class T>
void write_pretty(PrettyJsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) {
        w.item();
        write_pretty(w, item);
    }
    w.end_array();
}

template <ApiRecord R>
void write_pretty(PrettyJsonWriter& w, const R& record) {
    static constexpr auto fields = R::fields();
    w.begin_object();
    detail::for_each_field(fields, [&](const auto& f, std::size_t) {
        if (f.omit_if_absent && !is_present(record.*(f.member))) return;
        w.key(f.name);
        write_pretty(w, record.*(f.member));
    });
    w.end_object();
}

// The pretty text of `value`, then `trailer` (a command's final newline),
// in a string of exactly that size.
template <class T>
std::string pretty_json(const T& value, std::string_view trailer = {}) {
    PrettyJsonWriter counter(nullptr);
    write_pretty(counter, value);
    std::string text;
    text.reserve(counter.size() + trailer.size());
    PrettyJsonWriter writer(&text);
    write_pretty(writer, value);
    text.append(trailer);
    return text;
}

}  // namespace elvora
