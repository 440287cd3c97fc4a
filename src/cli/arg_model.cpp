/*
 * Holds the command-tree helpers and the parsed-argument store. finalize copies the root's global
 * arguments into every descendant and gives each command that has subcommands a trailing help
 * subcommand. ArgMatches maps argument ids to value lists and may hold one nested subcommand's
 * matches. Values are wiped when they are replaced, removed one at a time, or destroyed.
 */
#include "cli/arg_model.hpp"

#include <algorithm>

#include "cli/wiped_words.hpp"

namespace elvora::cli {
namespace {

// Takes any number of positional COMMAND words.
CommandDef help_command() {
    CommandDef help("help", "Print this message or the help of the given subcommand(s)");
    help.is_help = true;
    ArgDef words;
    words.id = "command";
    words.value_name = "COMMAND";
    words.help = "Print help for the subcommand(s)";
    words.positional = true;
    words.many = true;
    help.args.push_back(std::move(words));
    return help;
}

// Each level appends the globals only to its direct children before recursing, so every descendant
// receives them exactly once.
void finalize_below(CommandDef& command, const std::vector<ArgDef>& globals) {
    for (CommandDef& sub : command.subcommands) {
        sub.args.insert(sub.args.end(), globals.begin(), globals.end());
        finalize_below(sub, globals);
    }
    // Help is pushed after the loop, so it gets no globals and is never recursed into. Leaf
    // commands get no help.
    if (!command.subcommands.empty()) command.subcommands.push_back(help_command());
}

}  // namespace

const CommandDef* CommandDef::find_subcommand(std::string_view sub) const {
    for (const CommandDef& c : subcommands)
        if (c.name == sub) return &c;
    return nullptr;
}

const ArgDef* CommandDef::find_arg(std::string_view id) const {
    for (const ArgDef& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

bool CommandDef::has_long_texts() const {
    if (!long_about.empty()) return true;
    return std::any_of(args.begin(), args.end(),
                       [](const ArgDef& a) { return !a.hidden && !a.long_help.empty(); });
}

void finalize(CommandDef& root) {
    // The root keeps its own args, so globals are not added to it a second time.
    std::vector<ArgDef> globals;
    for (const ArgDef& a : root.args)
        if (a.global) globals.push_back(a);
    finalize_below(root, globals);
}

// Wipes this object's current values before taking the other's. A self-move leaves everything
// untouched.
ArgMatches& ArgMatches::operator=(ArgMatches&& other) noexcept {
    if (this != &other) {
        wipe();
        values_ = std::move(other.values_);
        sub_ = std::move(other.sub_);
    }
    return *this;
}

ArgMatches::~ArgMatches() { wipe(); }

void ArgMatches::wipe() {
    for (auto& [id, values] : values_) wipe_words(values);
    values_.clear();
}

std::optional<std::string> ArgMatches::remove_one(std::string_view id) {
    auto it = values_.find(id);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    // Only the first value is returned. The others are wiped and the entry is erased, so a second
    // call gives nullopt. An empty list also gives nullopt but stays in the map.
    std::string value = std::move(it->second.front());
    wipe_words(it->second);
    values_.erase(it);
    return value;
}

std::vector<std::string> ArgMatches::remove_many(std::string_view id) {
    auto it = values_.find(id);
    if (it == values_.end()) return {};
    std::vector<std::string> values = std::move(it->second);
    values_.erase(it);
    return values;
}

std::optional<bool> ArgMatches::remove_flag(std::string_view id) {
    auto value = remove_one(id);
    if (!value) return std::nullopt;
    // Any value other than "true" reads as false.
    return *value == "true";
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
    if (!sub_) return std::nullopt;
    // Clears sub_, so a second call returns nullopt.
    auto taken = std::move(*sub_);
    sub_.reset();
    return taken;
}

void ArgMatches::insert(std::string id, std::vector<std::string> values) {
    // operator[] creates the slot if it is missing. Any old values are wiped before they are
    // overwritten.
    std::vector<std::string>& slot = values_[std::move(id)];
    wipe_words(slot);
    slot = std::move(values);
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
    // Replaces any subcommand match set earlier.
    sub_ = std::make_unique<std::pair<std::string, ArgMatches>>(std::move(name), std::move(matches));
}

}  // namespace elvora::cli
