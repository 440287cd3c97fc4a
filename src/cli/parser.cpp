/*
 * Builds the command grammar from ArgDef and CommandDef values and renders usage, help and error
 * text from it. finalize copies the root's global arguments into every subcommand and adds help
 * subcommands. parse_args mirrors the grammar into a CLI11 App tree after rewriting argv and lets
 * CLI11 do the matching. It then applies its own checks for leftover words, words after "--",
 * conflicts and required arguments. Finally it turns each selected command into an ArgMatches
 * nested under its parent. Help, version and errors come back as a ParseExit holding the text and
 * exit status, and nothing is printed here.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include <CLI/CLI.hpp>

#include "core/utf8.hpp"

namespace elvora::cli {

// ---------------------------------------------------------------------------
// Definitions

namespace {

// Long names become ids with '-' turned into '_', so "dry-run" gives "dry_run". ArgMatches and
// relations refer to arguments by these ids.
std::string identifier_of(std::string_view long_name) {
    std::string id(long_name);
    std::replace(id.begin(), id.end(), '-', '_');
    return id;
}

// The help subcommand takes any number of COMMAND words. is_help makes parse_args treat those
// words as a path rather than as values.
CommandDef help_command() {
    CommandDef help("help", "Print this message or the help of the given subcommand(s)");
    help.is_help = true;
    ArgDef words = positional("command", "COMMAND", "Print help for the subcommand(s)");
    words.many = true;
    help.args.push_back(std::move(words));
    return help;
}

// Copies the global arguments into every command below the root, depth first. It appends a help
// subcommand to each command that has subcommands. That help subcommand is appended after the
// loop, so it gets neither globals nor a help of its own. Running this twice on one tree would add
// both again.
void finalize_below(CommandDef& command, const std::vector<ArgDef>& globals) {
    for (CommandDef& sub : command.subcommands) {
        sub.args.insert(sub.args.end(), globals.begin(), globals.end());
        finalize_below(sub, globals);
    }
    if (!command.subcommands.empty()) command.subcommands.push_back(help_command());
}

}  // namespace

// Rvalue-qualified so it chains on a freshly built ArgDef. The variable is read when the
// definition is built, not when the line is parsed. env_value stays empty if the variable is
// unset.
ArgDef&& ArgDef::env_fallback(std::string name, bool show_value) && {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) env_value = std::string(value);
    env = std::move(name);
    show_env_value = show_value;
    return std::move(*this);
}

// The id comes from the long name, so options and flags are referred to by their long names with
// '-' replaced.
ArgDef option(std::string long_name, std::string value_name, std::string help) {
    ArgDef a;
    a.id = identifier_of(long_name);
    a.long_name = std::move(long_name);
    a.value_name = std::move(value_name);
    a.help = std::move(help);
    return a;
}

ArgDef flag(std::string long_name, std::string help) {
    ArgDef a;
    a.id = identifier_of(long_name);
    a.long_name = std::move(long_name);
    a.help = std::move(help);
    a.kind = ValueKind::Flag;
    return a;
}

// A positional keeps the id it is given and has no long name. value_name is what usage lines and
// CLI11 use for it.
ArgDef positional(std::string id, std::string value_name, std::string help) {
    ArgDef a;
    a.id = std::move(id);
    a.value_name = std::move(value_name);
    a.help = std::move(help);
    a.positional = true;
    return a;
}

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

// True when long help would differ from short help, meaning there is a long about or a visible
// argument with long_help. render_help uses this to point to the other form.
bool CommandDef::has_long_texts() const {
    if (!long_about.empty()) return true;
    return std::any_of(args.begin(), args.end(),
                       [](const ArgDef& a) { return !a.hidden && !a.long_help.empty(); });
}

// The root's globals are collected by copy before descending, so every subcommand gets the same
// definitions.
void finalize(CommandDef& root) {
    std::vector<ArgDef> globals;
    for (const ArgDef& a : root.args)
        if (a.global) globals.push_back(a);
    finalize_below(root, globals);
}

// ---------------------------------------------------------------------------
// ArgMatches

std::optional<std::string> ArgMatches::remove_one(std::string_view id) {
    // Takes the first value and drops the whole entry, including any further values, so a second
    // call for the same id yields nullopt. An entry with an empty list also yields nullopt and is
    // left in place.
    auto it = values_.find(id);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    std::string value = std::move(it->second.front());
    values_.erase(it);
    return value;
}

// An absent id gives an empty vector, which looks the same as an entry stored with no values.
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
    // Only the stored text "true" reads as true. parse_args stores every flag as "true" or
    // "false".
    return *value == "true";
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
    if (!sub_) return std::nullopt;
    // The pair is moved out and the pointer reset, so the subcommand can be taken only once.
    auto taken = std::move(*sub_);
    sub_.reset();
    return taken;
}

// Inserting an id again replaces its earlier values.
void ArgMatches::insert(std::string id, std::vector<std::string> values) { values_[std::move(id)] = std::move(values); }

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
    sub_ = std::make_unique<std::pair<std::string, ArgMatches>>(std::move(name), std::move(matches));
}

// ---------------------------------------------------------------------------
// Values

BasicResult<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
    // Accepts decimal digits with an optional leading '+'. Any other sign, any space or a prefix
    // such as 0x gives the invalid-digit error.
    if (text.empty()) return fail(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(std::string("invalid digit found in string"));
        auto d = static_cast<std::uint64_t>(c - '0');
        // Overflow is tested before multiplying. For max 4294967295 and value 429496729, the digit
        // 6 gives (4294967295 - 6) / 10 = 429496728, which value exceeds, so "4294967296" is too
        // large while "4294967295" fits. Scanning continues after overflow, so a bad digit later
        // in the text is reported instead.
        if (value > (max - d) / 10) too_large = true;
        else value = value * 10 + d;
    }
    if (too_large) return fail(std::string("number too large to fit in target type"));
    return value;
}

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Empty when the value is acceptable for the argument.
std::string check_value(const ArgDef& arg, const std::string& value) {
    if (!utf8::is_valid(value)) return "invalid UTF-8 was detected";
    switch (arg.kind) {
        case ValueKind::U32:
        case ValueKind::U64: {
            // U32 and U64 share the parser and differ only in the ceiling.
            std::uint64_t max = arg.kind == ValueKind::U32 ? std::numeric_limits<std::uint32_t>::max()
                                                           : std::numeric_limits<std::uint64_t>::max();
            auto parsed = parse_unsigned(value, max);
            // The message names the value and the parser's reason, e.g. invalid value 'x': invalid
            // digit found in string.
            if (!parsed) return "invalid value '" + value + "': " + parsed.error();
            return {};
        }
        // A choice must match one of possible_values exactly, case included.
        case ValueKind::Choice:
            if (std::find(arg.possible_values.begin(), arg.possible_values.end(), value) != arg.possible_values.end())
                return {};
            return "invalid value '" + value + "' [possible values: " + join(arg.possible_values, ", ") + "]";
        case ValueKind::Text:
        case ValueKind::Flag:
            return {};
    }
    return {};
}

// How an argument is named in usage lines and error messages.
std::string display(const ArgDef& a) {
    if (a.positional) {
        // A many positional shows as [NAME]... whether or not it is required.
        if (a.many) return "[" + a.value_name + "]...";
        return a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    }
    // The short name is left out here; help_spec adds it for help lines.
    std::string out = "--" + a.long_name;
    if (a.kind != ValueKind::Flag) out += " <" + a.value_name + ">";
    return out;
}

// The left column of a help line.
std::string help_spec(const ArgDef& a) {
    if (a.positional) return display(a);
    // Four spaces stand in for "-x, ", so long names line up whether or not a short name exists.
    std::string out = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
    return out + display(a);
}

std::vector<std::string> annotations(const ArgDef& a) {
    std::vector<std::string> out;
    if (!a.env.empty()) {
        // The variable's value is shown only when the definition allows it and env_fallback read a
        // value; otherwise only the name is shown.
        if (a.show_env_value && a.env_value) out.push_back("[env: " + a.env + "=" + *a.env_value + "]");
        else out.push_back("[env: " + a.env + "]");
    }
    if (a.default_value) out.push_back("[default: " + *a.default_value + "]");
    if (!a.possible_values.empty()) out.push_back("[possible values: " + join(a.possible_values, ", ") + "]");
    return out;
}

// Always returns at least one line: an empty text gives one empty line, and a text ending in a
// newline gives a trailing empty line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

struct HelpEntry {
    std::string spec;
    std::string text;                  // the short or long help
    std::vector<std::string> notes;    // annotations
};

// Each entry is one line: the spec padded to a common column, then the help text with its
// annotations appended after a space.
std::string render_short_entries(const std::vector<HelpEntry>& entries, std::size_t width) {
    std::string out;
    for (const HelpEntry& e : entries) {
        std::string text = e.text;
        for (const std::string& note : e.notes) text += (text.empty() ? "" : " ") + note;
        out += "  " + e.spec;
        if (!text.empty()) {
            // With width 20 and spec "--foo" (5 characters) this adds 17 spaces, so the text
            // starts at column 2 + 20 + 2. An entry without text gets no padding, so it has no
            // trailing spaces.
            out += std::string(width - e.spec.size() + 2, ' ');
            // Continuation lines of a multi-line text line up with its first line.
            std::vector<std::string> lines = split_lines(text);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // Continuation lines are indented width + 4 to reach that same column; empty lines
                // stay empty.
                if (i > 0) out += "\n" + (lines[i].empty() ? std::string() : std::string(width + 4, ' '));
                out += lines[i];
            }
        }
        out += "\n";
    }
    return out;
}

// Long help puts the spec on its own line, with text and notes indented ten spaces below it and a
// blank line between entries.
std::string render_long_entries(const std::vector<HelpEntry>& entries) {
    const std::string indent(10, ' ');
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HelpEntry& e = entries[i];
        if (i > 0) out += "\n";
        out += "  " + e.spec + "\n";
        if (!e.text.empty()) {
            for (const std::string& line : split_lines(e.text)) out += (line.empty() ? "" : indent + line) + "\n";
            // A blank line separates the text from the annotations only when both exist.
            if (!e.notes.empty()) out += "\n";
        }
        for (const std::string& note : e.notes) out += indent + note + "\n";
    }
    return out;
}

std::string join_path(const std::vector<std::string>& path) { return join(path, " "); }

}  // namespace

// After [OPTIONS] come the visible required options, then each required group as <a|b>, then the
// visible positionals, then [COMMAND] when subcommands exist. Group members the command does not
// define are left out of the alternative.
std::string render_usage(const CommandDef& command, const std::vector<std::string>& path) {
    std::string out = "Usage: " + join_path(path) + " [OPTIONS]";
    std::set<std::string> grouped;
    for (const GroupDef& g : command.groups)
        if (g.required) grouped.insert(g.members.begin(), g.members.end());
    for (const ArgDef& a : command.args)
        if (!a.positional && a.required && !a.hidden) out += " " + display(a);
    for (const GroupDef& g : command.groups) {
        if (!g.required) continue;
        std::vector<std::string> members;
        for (const std::string& id : g.members)
            if (const ArgDef* a = command.find_arg(id)) members.push_back(display(*a));
        out += " <" + join(members, "|") + ">";
    }
    for (const ArgDef& a : command.args)
        if (a.positional && !a.hidden) out += " " + display(a);
    if (!command.subcommands.empty()) out += " [COMMAND]";
    return out;
}

std::string render_help(const CommandDef& command, const std::vector<std::string>& path, bool long_form) {
    std::string out;
    // The long form falls back to the short about when no long_about is set; the same rule applies
    // to each argument below.
    const std::string& description = long_form && !command.long_about.empty() ? command.long_about : command.about;
    if (!description.empty()) out += description + "\n\n";
    out += render_usage(command, path) + "\n";

    if (!command.subcommands.empty()) {
        std::size_t width = 0;
        // Command names are padded to the longest name so the about texts line up. This width is
        // separate from the one used for arguments and options.
        for (const CommandDef& sub : command.subcommands) width = std::max(width, sub.name.size());
        out += "\nCommands:\n";
        for (const CommandDef& sub : command.subcommands) {
            out += "  " + sub.name;
            if (!sub.about.empty()) out += std::string(width - sub.name.size() + 2, ' ') + sub.about;
            out += "\n";
        }
    }

    auto entry = [&](const ArgDef& a) {
        const std::string& text = long_form && !a.long_help.empty() ? a.long_help : a.help;
        return HelpEntry{help_spec(a), text, annotations(a)};
    };
    std::vector<HelpEntry> arguments, options;
    for (const ArgDef& a : command.args) {
        if (a.hidden) continue;
        (a.positional ? arguments : options).push_back(entry(a));
    }
    std::string help_text = "Print help";
    // The built-in help line points to the other form only when the command has long texts, that
    // is, when the two forms would differ.
    if (command.has_long_texts())
        help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
    options.push_back(HelpEntry{"-h, --help", help_text, {}});
    if (!command.version.empty()) options.push_back(HelpEntry{"-V, --version", "Print version", {}});

    std::size_t width = 0;
    // One width covers both sections, so Arguments and Options line up with each other.
    for (const auto* list : {&arguments, &options})
        for (const HelpEntry& e : *list) width = std::max(width, e.spec.size());
    auto section = [&](const char* title, const std::vector<HelpEntry>& entries) {
        if (entries.empty()) return;
        out += std::string("\n") + title + ":\n";
        out += long_form ? render_long_entries(entries) : render_short_entries(entries, width);
    };
    section("Arguments", arguments);
    section("Options", options);
    return out;
}

// Every error has the same shape: the message, then the usage of the command it belongs to, then a
// pointer to --help.
std::string render_error(std::string_view message, const CommandDef& command, const std::vector<std::string>& path) {
    return "error: " + std::string(message) + "\n\n" + render_usage(command, path) +
           "\n\nFor more information, try '--help'.\n";
}

std::string program_name(const CommandDef& root, const std::vector<std::string>& argv) {
    // Falls back to the root's name when argv is empty, when argv[0] ends in '/', or when its last
    // component is not valid UTF-8. "/usr/bin/tool" gives "tool".
    if (argv.empty()) return root.name;
    std::string_view first = argv.front();
    std::size_t slash = first.rfind('/');
    std::string_view last = slash == std::string_view::npos ? first : first.substr(slash + 1);
    if (last.empty() || !utf8::is_valid(last)) return root.name;
    return std::string(last);
}

// ---------------------------------------------------------------------------
// Parsing through CLI11

namespace {

// Thrown by a command that shows its help when given no words at all.
struct BareCommand {
    // The CLI11 app whose command was reached with no words left, used to look up its Node for the
    // help text.
    const CLI::App* app;
};

// Links one CLI11 app to its definition, its command path for messages and each argument paired
// with the CLI11 option built for it, in definition order.
struct Node {
    const CommandDef* def = nullptr;
    std::vector<std::string> path;
    std::vector<std::pair<const ArgDef*, const CLI::Option*>> options;
};

// Mirrors a CommandDef tree as CLI11 apps and keeps a Node per app, so CLI11's results can be read
// back through the definitions. The validators and Nodes hold pointers into the CommandDef, which
// therefore has to outlive the Tree.
class Tree {
public:
    Tree(const CommandDef& root, std::string program) : app_(std::make_unique<CLI::App>("", program)) {
        // Subcommands copy these settings from their parent when they are created.
        app_->set_help_flag("-h");
        // -h raises CallForHelp and --help raises CallForAllHelp, which parse_args maps to the
        // short and the long help.
        app_->set_help_all_flag("--help");
        // Each command accepts at most one subcommand, so the selected commands form a single
        // path.
        app_->require_subcommand(0, 1);
        if (!root.version.empty()) app_->set_version_flag("-V,--version", root.version);
        configure(*app_, root, {std::move(program)});
    }

    CLI::App& app() { return *app_; }
    // at throws for an app that configure never registered.
    const Node& node(const CLI::App* app) const { return nodes_.at(app); }

    // The root, then each selected subcommand down to the deepest.
    std::vector<const CLI::App*> chain() const {
        std::vector<const CLI::App*> out{app_.get()};
        while (true) {
            auto subs = out.back()->get_subcommands();
            if (subs.empty()) return out;
            // Only the first selected subcommand is followed, and with at most one per level it is
            // the only one.
            out.push_back(subs.front());
        }
    }

private:
    void configure(CLI::App& app, const CommandDef& def, std::vector<std::string> path) {
        // The Node is stored only after its children are configured, keyed by the address of its
        // app.
        Node node{&def, path, {}};
        for (const ArgDef& a : def.args) {
            CLI::Option* opt = nullptr;
            if (a.positional) {
                opt = app.add_option(a.value_name);
                // A many positional takes from zero up to CLI11's largest count of values, and
                // extra arguments are let through to it.
                if (a.many) opt->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
            } else {
                std::string names = a.short_name ? std::string("-") + a.short_name + ",--" + a.long_name
                                                 : "--" + a.long_name;
                if (a.kind == ValueKind::Flag) {
                    opt = app.add_flag(names)->disable_flag_override();
                } else {
                    opt = app.add_option(names);
                }
            }
            if (a.kind != ValueKind::Flag) {
                opt->type_name(a.value_name);
                // The validator returns check_value's message, which is empty on success, so CLI11
                // reports the same wording as the rest of this file.
                opt->check(CLI::Validator([arg = &a](std::string& v) { return check_value(*arg, v); }, ""));
            }
            node.options.emplace_back(&a, opt);
        }
        if (def.help_on_empty) {
            const CLI::App* self = &app;
            // The callback gets the number of words left for this command. With none left it
            // throws BareCommand, which parse_args turns into short help on stderr with status 2.
            app.preparse_callback([self](std::size_t remaining) {
                if (remaining == 0) throw BareCommand{self};
            });
        }
        for (const CommandDef& sub : def.subcommands) {
            CLI::App* child = app.add_subcommand(sub.name);
            std::vector<std::string> child_path = path;
            child_path.push_back(sub.name);
            configure(*child, sub, std::move(child_path));
        }
        nodes_.emplace(&app, std::move(node));
    }

    std::unique_ptr<CLI::App> app_;
    std::map<const CLI::App*, Node> nodes_;
};

// An id without a CLI11 option in this node counts as not given.
bool given(const Node& node, std::string_view id) {
    for (const auto& [arg, opt] : node.options)
        if (arg->id == id) return opt->count() > 0;
    return false;
}

std::string display_id(const Node& node, std::string_view id) {
    const ArgDef* a = node.def->find_arg(id);
    return a ? display(*a) : std::string(id);
}

// Conflicts first, then everything missing at once. Empty when all holds.
std::string check_relations(const Node& node) {
    // Reports the first conflict, then the first group with two members given, then every missing
    // requirement gathered once.
    const CommandDef& def = *node.def;
    for (const ArgDef& a : def.args) {
        if (!given(node, a.id)) continue;
        for (const std::string& other : a.conflicts)
            if (given(node, other))
                return "the argument '" + display(a) + "' cannot be used with '" + display_id(node, other) + "'";
    }
    for (const GroupDef& g : def.groups) {
        std::vector<std::string> present;
        for (const std::string& id : g.members)
            if (given(node, id)) present.push_back(id);
        if (present.size() > 1)
            return "the argument '" + display_id(node, present[0]) + "' cannot be used with '" +
                   display_id(node, present[1]) + "'";
    }

    std::vector<std::string> missing;
    auto add_missing = [&](std::string text) {
        if (std::find(missing.begin(), missing.end(), text) == missing.end()) missing.push_back(std::move(text));
    };
    for (const ArgDef& a : def.args)
        if (a.required && !given(node, a.id)) add_missing(display(a));
    for (const GroupDef& g : def.groups) {
        if (!g.required) continue;
        auto is_given = [&](const std::string& id) { return given(node, id); };
        // Any one member satisfies a required group. A group with none given is listed as all its
        // members, e.g. <--a|--b>.
        bool any = std::any_of(g.members.begin(), g.members.end(), is_given);
        if (any) continue;
        std::vector<std::string> members;
        for (const std::string& id : g.members) members.push_back(display_id(node, id));
        add_missing("<" + join(members, "|") + ">");
    }
    for (const ArgDef& a : def.args) {
        if (!given(node, a.id)) continue;
        // required_with names other arguments that become required once this one is given.
        for (const std::string& needed : a.required_with)
            if (!given(node, needed)) add_missing(display_id(node, needed));
    }
    if (missing.empty()) return {};
    return "the following required arguments were not provided:\n  " + join(missing, "\n  ");
}

std::vector<std::string> values_of(const CLI::Option* opt) { return opt->results(); }

ParseExit error_exit(std::string_view message, const Node& node) {
    return ParseExit{2, Stream::Err, render_error(message, *node.def, node.path)};
}

// The wording is singular or plural depending on how many words are named.
ParseExit unexpected_words(const std::vector<std::string>& words, const Node& node) {
    std::string message = words.size() > 1 ? "The following arguments were not expected: "
                                            : "The following argument was not expected: ";
    return error_exit(message + join(words, " "), node);
}

// The first command of the chain left with words that no argument took, if any.
std::optional<ParseExit> leftover_words(const Tree& tree, const std::vector<const CLI::App*>& chain) {
    for (const CLI::App* app : chain) {
        std::vector<std::string> left;
        // remaining(false) lists only this app's own leftovers. "--" markers are not reported as
        // unexpected.
        for (std::string& word : app->remaining(false))
            if (word != "--") left.push_back(std::move(word));
        if (!left.empty()) return unexpected_words(left, tree.node(app));
    }
    return std::nullopt;
}

// `help` followed by subcommand names: the long help of the command they lead to.
ParseExit help_subcommand(const Tree& tree, const std::vector<const CLI::App*>& chain) {
    const Node& help = tree.node(chain.back());
    // The help subcommand always has a parent, so chain holds at least two apps.
    const Node& parent = tree.node(chain[chain.size() - 2]);
    const CommandDef* target = parent.def;
    std::vector<std::string> path = parent.path;
    for (const auto& [arg, opt] : help.options) {
        if (arg->id != "command") continue;
        // Each COMMAND word descends one level from the parent, so "help a b" shows the long help
        // of the command at path a b.
        for (const std::string& word : opt->results()) {
            const CommandDef* next = target->find_subcommand(word);
            if (next == nullptr) return error_exit("unrecognized subcommand '" + word + "'", help);
            target = next;
            path.push_back(word);
        }
    }
    return ParseExit{0, Stream::Out, render_help(*target, path, true)};
}

}  // namespace

ParseOutcome parse_args(const CommandDef& root, const std::vector<std::string>& argv) {
    // The program name starts the path that every usage line begins with.
    Tree tree(root, program_name(root, argv));
    // "--name=value" becomes "--name" and "value" before "--": an empty value after
    // the equals sign is a value, never a reason to take the next word.
    std::vector<std::string> words;
    std::vector<std::string> after_end;  // the words after "--": positional values only
    bool options_ended = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        // The first "--" is not recorded itself. Every word after it, including a later "--", is
        // kept in after_end and is still passed to CLI11.
        if (options_ended) after_end.push_back(word);
        if (word == "--") options_ended = true;
        auto eq = word.find('=');
        // Before "--", a word starting with "--" that contains '=' is split at the first '=', so
        // "--key=" becomes "--key" and an empty value. Short options and words after "--" pass
        // unchanged.
        if (!options_ended && word.rfind("--", 0) == 0 && word.size() > 2 && eq != std::string::npos) {
            words.push_back(word.substr(0, eq));
            words.push_back(word.substr(eq + 1));
        } else {
            words.push_back(word);
        }
    }
    // CLI11's vector overload of parse consumes arguments from the back, so the words go in
    // reversed.
    std::vector<std::string> reversed(words.rbegin(), words.rend());

    try {
        tree.app().parse(reversed);
    } catch (const BareCommand& bare) {
        const Node& node = tree.node(bare.app);
        // A command reached with no words shows its short help as an error, with status 2.
        return ParseExit{2, Stream::Err, render_help(*node.def, node.path, false)};
    } catch (const CLI::CallForHelp&) {
        // Help is shown for the deepest command CLI11 had selected when the help flag was seen.
        const Node& node = tree.node(tree.chain().back());
        return ParseExit{0, Stream::Out, render_help(*node.def, node.path, false)};
    } catch (const CLI::CallForAllHelp&) {
        const Node& node = tree.node(tree.chain().back());
        return ParseExit{0, Stream::Out, render_help(*node.def, node.path, true)};
    } catch (const CLI::CallForVersion&) {
        return ParseExit{0, Stream::Out, root.name + " " + root.version + "\n"};
    } catch (const CLI::ExtrasError& e) {
        // CLI11 lists the words backwards; name them in command-line order.
        if (auto exit = leftover_words(tree, tree.chain())) return *exit;
        // CLI11's own message is used only when no command has leftover words to name.
        return error_exit(e.what(), tree.node(tree.chain().back()));
    } catch (const CLI::ParseError& e) {
        return error_exit(e.what(), tree.node(tree.chain().back()));
    }

    std::vector<const CLI::App*> chain = tree.chain();
    // A help subcommand renders help without any checks on relations or leftovers.
    if (tree.node(chain.back()).def->is_help) return help_subcommand(tree, chain);

    // Words after "--" must all be positional values of the command they end;
    // otherwise they were taken as a command or an option, or dropped.
    if (!after_end.empty()) {
        std::vector<std::string> positional_values;
        for (const auto& [arg, opt] : tree.node(chain.back()).options)
            if (arg->positional)
                for (const std::string& v : opt->results()) positional_values.push_back(v);
        // after_end must be the tail of the deepest command's positional values. For "cmd a -- b
        // c" the values are a, b, c and after_end is b, c; compared from the end, they match.
        bool taken = positional_values.size() >= after_end.size() &&
                     std::equal(after_end.rbegin(), after_end.rend(), positional_values.rbegin());
        // Otherwise some word after "--" was taken as a subcommand or an option, or was left over.
        if (!taken) return unexpected_words(after_end, tree.node(chain.back()));
    }

    // Words that no argument took are not silently dropped.
    if (auto exit = leftover_words(tree, chain)) return *exit;

    // Relations are checked per command, root first, and the first problem found ends the parse.
    for (const CLI::App* app : chain) {
        std::string problem = check_relations(tree.node(app));
        if (!problem.empty()) return error_exit(problem, tree.node(app));
    }

    // Global options: the deepest command that was given one wins, then the
    // environment, then the default.
    std::map<std::string, std::string> globals;
    // Walking from the root to the deepest command and overwriting means the deepest command given
    // a global supplies it. Only its first value is kept.
    for (const CLI::App* app : chain)
        for (const auto& [arg, opt] : tree.node(app).options)
            if (arg->global && opt->count() > 0) globals[arg->id] = values_of(opt).front();

    std::vector<ArgMatches> levels;
    for (const CLI::App* app : chain) {
        const Node& node = tree.node(app);
        ArgMatches matches;
        for (const auto& [arg, opt] : node.options) {
            if (arg->global) continue;
            if (arg->kind == ValueKind::Flag) {
                // Flags always appear as "true" or "false" at their level.
                matches.insert(arg->id, {opt->count() > 0 ? "true" : "false"});
            } else if (opt->count() > 0) {
                matches.insert(arg->id, values_of(opt));
            } else if (arg->default_value) {
                matches.insert(arg->id, {*arg->default_value});
            }
        }
        levels.push_back(std::move(matches));
    }
    // Problems with an environment value are reported against the root.
    const Node& top = tree.node(chain.front());
    for (const ArgDef& arg : root.args) {
        if (!arg.global) continue;
        auto it = globals.find(arg.id);
        if (it != globals.end()) {
            levels.front().insert(arg.id, {it->second});
        } else if (arg.env_value) {
            std::string problem = check_value(arg, *arg.env_value);
            if (!problem.empty()) return error_exit(display(arg) + ": " + problem, top);
            levels.front().insert(arg.id, {*arg.env_value});
        } else if (arg.default_value) {
            levels.front().insert(arg.id, {*arg.default_value});
        }
    }

    // Nesting from the deepest level upward lets each ArgMatches hold its own subcommand before it
    // moves into its parent.
    for (std::size_t i = chain.size() - 1; i > 0; --i)
        levels[i - 1].set_subcommand(tree.node(chain[i]).def->name, std::move(levels[i]));
    return std::move(levels.front());
}

}  // namespace elvora::cli
