#pragma once
// Arguments bound to record members. A command's arguments are declared once,
// as a table of fields; the grammar (help, parsing) and the reading of the
// parse result into the record both come from that table. A field's value
// kind, check, requirement and value name follow from its member and its name.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/arg_model.hpp"
#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"

namespace elvora::cli {

// A record that could not be read from the parse result.
struct MatchError {
    std::string message;
};

template <class T>
using MatchResult = BasicResult<T, MatchError>;

// How values of a member's type are spelled, checked and converted; the one
// place each check lives (the parser runs it, the reader converts with it).
template <class T>
struct ValueOf;

template <>
struct ValueOf<std::string> {
    static constexpr ValueKind kind = ValueKind::Text;
    static BasicResult<std::string, std::string> parse(std::string& text) { return std::move(text); }
};

template <>
struct ValueOf<SecretString> {
    static constexpr ValueKind kind = ValueKind::Text;
    static BasicResult<SecretString, std::string> parse(std::string& text) { return SecretString::take(text); }
};

template <class N>
struct UnsignedValue {
    static constexpr ValueKind kind = sizeof(N) == 4 ? ValueKind::U32 : ValueKind::U64;
    static BasicResult<N, std::string> parse(std::string& text) {
        auto n = parse_unsigned(text, std::numeric_limits<N>::max());
        if (!n) return fail("invalid value '" + text + "': " + n.error());
        return static_cast<N>(n.value());
    }
};
template <>
struct ValueOf<std::uint32_t> : UnsignedValue<std::uint32_t> {};
template <>
struct ValueOf<std::uint64_t> : UnsignedValue<std::uint64_t> {};

// A value spelled as one of a fixed list of words, case-sensitively.
template <class T>
struct ChoiceValue {
    static constexpr ValueKind kind = ValueKind::Choice;
    static std::vector<std::string> words() {
        std::vector<std::string> out;
        for (const auto& [word, value] : ValueOf<T>::CHOICES) out.emplace_back(word);
        return out;
    }
    static BasicResult<T, std::string> parse(std::string& text) {
        for (const auto& [word, value] : ValueOf<T>::CHOICES)
            if (text == word) return value;
        return fail("invalid value '" + text + "' [possible values: " + join(words(), ", ") + "]");
    }
};

template <>
struct ValueOf<bool> : ChoiceValue<bool> {
    static constexpr std::pair<std::string_view, bool> CHOICES[] = {{"true", true}, {"false", false}};
};

// The problem with a value of type T, or empty.
template <class T>
std::string value_problem(const std::string& text) {
    std::string copy = text;  // parse may take its text; numbers and words do not
    auto parsed = ValueOf<T>::parse(copy);
    return parsed ? std::string() : std::move(parsed.error());
}

// Reads the fields of one record and keeps the first failure.
class Reading {
public:
    void missing(std::string_view id) {
        if (!error) error = MatchError{"the following required argument was not provided: " + std::string(id)};
    }
    void invalid(std::string_view id, const std::string& value) {
        if (!error) error = MatchError{"invalid value '" + value + "' for '" + std::string(id) + "'"};
    }
    std::optional<MatchError> error;
};

// One argument of record R: its definition and how its value lands in the member.
template <class R>
struct Field {
    ArgDef def;
    std::function<void(R&, ArgMatches&, Reading&)> read;

    Field&& positional() && { def.positional = true; def.long_name.clear(); return std::move(*this); }
    Field&& long_name(std::string name) && { def.long_name = std::move(name); return std::move(*this); }
    Field&& short_name(char c) && { def.short_name = c; return std::move(*this); }
    Field&& help(std::string text) && { def.help = std::move(text); return std::move(*this); }
    Field&& long_help(std::string text) && { def.long_help = std::move(text); return std::move(*this); }
    Field&& defaults_to(std::string v) && { def.default_value = std::move(v); def.required = false; return std::move(*this); }
    Field&& needs(std::string id) && { def.required_with.push_back(std::move(id)); return std::move(*this); }
    Field&& excludes(std::string id) && { def.conflicts.push_back(std::move(id)); return std::move(*this); }
    Field&& hidden() && { def.hidden = true; return std::move(*this); }
    Field&& global() && { def.global = true; return std::move(*this); }
    // The variable's value appears in help only when `show_value`.
    Field&& env(std::string name, bool show_value) && {
        def.env = std::move(name);
        def.show_env_value = show_value;
        return std::move(*this);
    }
};

// A member's value type: T for std::optional<T>.
template <class M>
struct Member {
    static constexpr bool optional = false;
    using type = M;
};
template <class T>
struct Member<std::optional<T>> {
    static constexpr bool optional = true;
    using type = T;
};

// The field for `member` named `id`: an option "--id-with-dashes <ID>" unless
// made positional. A bool is a flag; a plain (not optional) value is required
// unless it has a default; the value kind and check come from the type.
template <class R, class M>
Field<R> bind(M R::*member, std::string_view id) {
    Field<R> f;
    f.def.id = std::string(id);
    f.def.long_name = f.def.id;
    for (char& c : f.def.long_name)
        if (c == '_') c = '-';
    for (char c : f.def.id) f.def.value_name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string key = f.def.id;
    if constexpr (std::is_same_v<M, bool>) {
        f.def.kind = ValueKind::Flag;
        f.read = [member, key](R& r, ArgMatches& m, Reading& reading) {
            auto value = m.remove_flag(key);
            if (!value) reading.missing(key);
            r.*member = value.value_or(false);
        };
    } else {
        constexpr bool optional = Member<M>::optional;
        using T = typename Member<M>::type;
        f.def.kind = ValueOf<T>::kind;
        // Any text is acceptable: no check, and no copy of a value that may be the key.
        if constexpr (ValueOf<T>::kind != ValueKind::Text) f.def.check = &value_problem<T>;
        if constexpr (ValueOf<T>::kind == ValueKind::Choice) f.def.possible_values = ValueOf<T>::words();
        f.def.required = !optional;
        f.read = [member, key](R& r, ArgMatches& m, Reading& reading) {
            std::optional<std::string> text = m.remove_one(key);
            if (!text) {
                if constexpr (!optional) reading.missing(key);
                return;
            }
            auto value = ValueOf<T>::parse(*text);
            if (!value) return reading.invalid(key, *text);
            r.*member = std::move(value.value());
            wipe_memory(text->data(), text->capacity());
        };
    }
    return f;
}

// Names the member once: its name is the argument's identifier.
#define ELVORA_FIELD(Record, member) ::elvora::cli::bind(&Record::member, #member)

// One subcommand of a group record G: its grammar and how its matches become a G.
template <class G>
struct Entry {
    CommandDef def;
    std::function<MatchResult<G>(ArgMatches&)> read;
};

template <class G>
using Table = std::vector<Entry<G>>;

// A subcommand whose arguments are the fields of the record V, an alternative of G.
// Relations name other fields by identifier; a name that matches none is a
// fault of the table, caught the first time the table is built.
template <class G, class V>
Entry<G> record(CommandDef command, std::vector<Field<V>> fields, std::vector<GroupDef> groups = {}) {
    for (const Field<V>& f : fields) command.args.push_back(f.def);
    for (GroupDef& g : groups) command.groups.push_back(std::move(g));
    auto check = [&](const std::string& id) {
        if (command.find_arg(id) == nullptr)
            throw std::logic_error("'" + command.name + "' relates to an unknown argument '" + id + "'");
    };
    for (const ArgDef& a : command.args) {
        for (const std::string& id : a.required_with) check(id);
        for (const std::string& id : a.conflicts) check(id);
    }
    for (const GroupDef& g : command.groups)
        for (const std::string& id : g.members) check(id);
    auto read = [fields = std::move(fields)](ArgMatches& m) -> MatchResult<G> {
        V value{};
        Reading reading;
        for (const Field<V>& f : fields) f.read(value, m, reading);
        if (reading.error) return fail(std::move(*reading.error));
        return G{std::move(value)};
    };
    return Entry<G>{std::move(command), std::move(read)};
}

template <class G>
const Entry<G>* find_entry(const Table<G>& table, std::string_view name) {
    for (const Entry<G>& e : table)
        if (e.def.name == name) return &e;
    return nullptr;
}

template <class G>
CommandDef with_subcommands(CommandDef group, const Table<G>& table) {
    for (const Entry<G>& e : table) group.subcommands.push_back(e.def);
    return group;
}

// The record of the subcommand given in a group's matches.
template <class G>
MatchResult<G> read_group(const Table<G>& table, ArgMatches& matches) {
    auto sub = matches.remove_subcommand();
    if (!sub) return fail(MatchError{"a subcommand is required but one was not provided"});
    const Entry<G>* entry = find_entry(table, sub->first);
    if (entry == nullptr) return fail(MatchError{"the subcommand '" + sub->first + "' wasn't recognized"});
    return entry->read(sub->second);
}

// A group inside G (`ivra model`, `workspace`): its own table below it; it
// holds its record only when one of its subcommands was given.
template <class G, class Wrapper, class Nested>
Entry<G> nested(CommandDef group, const Table<Nested>& table) {
    auto read = [&table](ArgMatches& m) -> MatchResult<G> {
        const std::string* name = m.subcommand_name();
        if (name == nullptr || find_entry(table, *name) == nullptr) return G{Wrapper{}};
        auto record = read_group(table, m);
        if (!record) return std::move(record).take_failure();
        return G{Wrapper{std::move(record.value())}};
    };
    return Entry<G>{with_subcommands(std::move(group), table), std::move(read)};
}

}  // namespace elvora::cli
