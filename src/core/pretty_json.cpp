#include "core/pretty_json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace elvora {

namespace {

// Texts nlohmann's writer copies unchanged between the quotes: printable
// ASCII without quote or backslash. Anything else goes through that writer.
bool copies_unchanged(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

template <class Integer>
std::string_view digits(Integer v, char (&buf)[24]) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void PrettyJsonWriter::value(std::uint64_t v) {
    char buf[24];
    put(digits(v, buf));
}

void PrettyJsonWriter::value(std::int64_t v) {
    char buf[24];
    put(digits(v, buf));
}

// nlohmann's shortest round-trip form, with its ".0" for integral values and
// null for what JSON cannot hold.
void PrettyJsonWriter::value(double v) { put(OrderedJson(v).dump()); }

bool PrettyJsonWriter::put_plain_string(std::string_view v) {
    if (!copies_unchanged(v)) return false;
    put('"');
    put(v);
    put('"');
    return true;
}

void PrettyJsonWriter::string_value(std::string_view v) {
    if (!put_plain_string(v)) put(OrderedJson(std::string(v)).dump());
}

void PrettyJsonWriter::string_value(std::string&& v) {
    if (!put_plain_string(v)) put(OrderedJson(std::move(v)).dump());
}

void PrettyJsonWriter::key(std::string_view name) {
    next_element();
    string_value(name);
    put(": ");
}

void PrettyJsonWriter::open(char bracket) {
    put(bracket);
    filled_.push_back(false);
}

void PrettyJsonWriter::next_element() {
    if (filled_.back()) {
        put(",\n");
    } else {
        put('\n');
        filled_.back() = true;
    }
    put_spaces(2 * filled_.size());
}

void PrettyJsonWriter::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) {
        put('\n');
        put_spaces(2 * filled_.size());
    }
    put(bracket);
}

void PrettyJsonWriter::value(const Json& v) { tree_value(v); }
void PrettyJsonWriter::value(const OrderedJson& v) { tree_value(v); }

// As to_output(const Json&) converts: what is neither container nor scalar
// (binary, discarded) is null.
template <class J>
void PrettyJsonWriter::tree_value(const J& v) {
    switch (v.type()) {
        case J::value_t::object:
            begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                tree_value(it.value());
            }
            end_object();
            return;
        case J::value_t::array:
            begin_array();
            for (const auto& element : v) {
                item();
                tree_value(element);
            }
            end_array();
            return;
        case J::value_t::string: string_value(v.template get_ref<const typename J::string_t&>()); return;
        case J::value_t::boolean: value(v.template get<bool>()); return;
        case J::value_t::number_unsigned: value(v.template get<std::uint64_t>()); return;
        case J::value_t::number_integer: value(v.template get<std::int64_t>()); return;
        case J::value_t::number_float: value(v.template get<double>()); return;
        default: null_value(); return;
    }
}

void PrettyJsonWriter::value(const RawJson& v) {
    const std::string_view text = v.text();
    view_value(json::View::root(text), text);
}

// `base` is the text `v` was made from: member offsets count from its start.
void PrettyJsonWriter::view_value(const json::View& v, std::string_view base) {
    using Kind = json::Node::Kind;
    switch (v.kind()) {
        case Kind::Null: null_value(); return;
        case Kind::Bool: value(v.boolean()); return;
        case Kind::PosInt: value(v.pos_int()); return;
        case Kind::NegInt: value(v.neg_int()); return;
        case Kind::Float: value(v.number()); return;
        case Kind::String: string_value(v.string()); return;
        case Kind::Array:
            begin_array();
            for (const json::View& element : v.items()) {
                item();
                view_value(element, base);
            }
            end_array();
            return;
        case Kind::Object: view_object(v, base); return;
    }
}

// An object prints as the sorted map its tree would be: keys in bytewise
// order, a repeated key with its last value. Its members are noted compactly
// (12 bytes and the decoded key each) and sorted; the values stay in the text.
void PrettyJsonWriter::view_object(const json::View& v, std::string_view base) {
    // A RawJson's text is below 4 GiB, so its offsets fit 32 bits.
    if (base.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON value too large");
    struct Entry {
        std::uint32_t key_at;
        std::uint32_t key_size;
        std::uint32_t value_at;  // in `base`
    };
    const auto members = v.members();
    std::size_t count = 0;
    std::size_t key_bytes = 0;
    for (const auto& member : members) {
        ++count;
        key_bytes += member.key.size();
    }
    std::vector<Entry> entries;
    entries.reserve(count);
    std::string keys;
    keys.reserve(key_bytes);
    for (const auto& member : members) {
        std::size_t at = member.key_end_offset;
        while (base[at] != ':') ++at;
        ++at;
        while (is_space(base[at])) ++at;
        entries.push_back({static_cast<std::uint32_t>(keys.size()), static_cast<std::uint32_t>(member.key.size()),
                           static_cast<std::uint32_t>(at)});
        keys += member.key;
    }
    auto key_of = [&](const Entry& e) { return std::string_view(keys).substr(e.key_at, e.key_size); };
    // Document order among equal keys, so the last of a repeated key is the last of its run.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int order = key_of(a).compare(key_of(b));
        return order != 0 ? order < 0 : a.value_at < b.value_at;
    });

    begin_object();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && key_of(entries[i + 1]) == key_of(entries[i])) continue;
        key(key_of(entries[i]));
        const std::string_view rest = base.substr(entries[i].value_at);
        view_value(json::View::root(rest), rest);
    }
    end_object();
}

}  // namespace elvora
