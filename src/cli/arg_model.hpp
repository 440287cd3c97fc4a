#pragma once
// The command grammar as plain data: commands, their arguments and groups, and
// the values of one parsed command line (ArgMatches).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvora::cli {

enum class ValueKind {
    Text,    // any UTF-8 text
    U32,     // decimal, optional "+", 0 to 4294967295
    U64,     // decimal, optional "+", 0 to 18446744073709551615
    Choice,  // one of possible_values, case-sensitive
    Flag,    // no value
};

struct ArgDef {
    std::string id;          // key in ArgMatches
    std::string long_name;   // without the dashes; empty for positionals
    char short_name = 0;
    std::string value_name;  // shown as <VALUE>; a positional's display name
    std::string help;
    std::string long_help;   // shown by --help instead of help, when set
    ValueKind kind = ValueKind::Text;
    // The problem with a value, empty when it is acceptable; none for any text.
    std::string (*check)(const std::string&) = nullptr;
    bool positional = false;
    bool required = false;
    bool many = false;  // a positional taking any number of words
    bool hidden = false;
    bool global = false;
    std::optional<std::string> default_value;
    std::vector<std::string> possible_values;
    // Environment fallback, read only when the value is needed: the variable
    // may hold the key, and a definition is copied into every subcommand.
    std::string env;
    bool show_env_value = false;
    std::vector<std::string> required_with;  // ids that must be given with this one
    std::vector<std::string> conflicts;      // ids that must not be given with this one
};

// Members exclude each other; a required group needs exactly one of them.
struct GroupDef {
    std::string id;
    std::vector<std::string> members;
    bool required = false;
};

struct CommandDef {
    std::string name;
    std::string about;
    std::string long_about;
    std::string version;         // the root only
    bool help_on_empty = false;  // given no words at all: help on stderr, status 2
    bool is_help = false;        // the generated `help` subcommand
    std::vector<ArgDef> args;
    std::vector<GroupDef> groups;
    std::vector<CommandDef> subcommands;

    CommandDef() = default;
    CommandDef(std::string name_, std::string about_, std::string long_about_ = {})
        : name(std::move(name_)), about(std::move(about_)), long_about(std::move(long_about_)) {}

    const CommandDef* find_subcommand(std::string_view sub) const;
    const ArgDef* find_arg(std::string_view id) const;
    bool has_long_texts() const;
};

// Copies the root's global options into every subcommand and adds the `help`
// subcommand to every command that has subcommands. Run once on a built tree.
void finalize(CommandDef& root);

// The values of one parsed command, by argument identifier, and its subcommand.
// Values left in it are wiped when it goes: one of them may be the key.
class ArgMatches {
public:
    ArgMatches() = default;
    ArgMatches(ArgMatches&&) noexcept = default;
    ArgMatches& operator=(ArgMatches&&) noexcept;
    ~ArgMatches();

    bool contains(std::string_view id) const { return values_.find(id) != values_.end(); }
    // Takes a value out; absent when the argument was not given and has no default.
    std::optional<std::string> remove_one(std::string_view id);
    std::vector<std::string> remove_many(std::string_view id);
    // Flags are always present after a parse; absent only for an unknown identifier.
    std::optional<bool> remove_flag(std::string_view id);

    const std::string* subcommand_name() const { return sub_ ? &sub_->first : nullptr; }
    // Takes the subcommand's name and matches out.
    std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

    void insert(std::string id, std::vector<std::string> values);
    void set_subcommand(std::string name, ArgMatches matches);

private:
    void wipe();

    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::unique_ptr<std::pair<std::string, ArgMatches>> sub_;
};

}  // namespace elvora::cli
