/*
 * Matches command-line words against a CommandDef tree in one left-to-right pass. It keeps a chain
 * of Level records, one for the root and one per subcommand named, which collect counts, values
 * and unexpected words by argument position. After the pass it settles help requests, reports
 * leftover words, validates positional values and checks conflicts and required arguments. It then
 * converts each Level into an ArgMatches nested under its parent, resolving global options onto
 * the root. Values are moved out of argv, not copied, and Level's destructor and the rejection
 * paths wipe the buffers they still hold.
 */
#include "cli/matcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "cli/help.hpp"
#include "cli/wiped_words.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace elvora::cli {
namespace {

// Empty when the value is acceptable for the argument.
std::string check_value(const ArgDef& arg, const std::string& value) {
    // UTF-8 validity is checked first, so the argument's optional check only ever sees well-formed
    // text.
    if (!utf8::is_valid(value)) return "invalid UTF-8 was detected";
    return arg.check != nullptr ? arg.check(value) : std::string();
}

// A word that names an option (or ends them) and so is never taken as a value.
// "-1" is a value: no option has a digit for a name.
bool names_option(const std::string& word) {
    // A lone "-" is a value, as is any word not starting with '-'. For example "-5" is a value,
    // while "-v" and "--x" name options. "-." also names one, since '.' sorts below '0'.
    if (word.size() < 2 || word[0] != '-') return false;
    return word[1] == '-' || word[1] < '0' || word[1] > '9';
}

// What one command of the chain collected.
struct Level {
    const CommandDef* def;
    std::vector<std::string> path;
    std::vector<std::vector<std::string>> values;  // by position in def->args
    std::vector<std::size_t> count;                // occurrences, by position in def->args
    std::vector<std::string> extras;               // words that no argument took

    // values and count get one slot per argument of the command, so index_of can address both.
    Level(const CommandDef& d, std::vector<std::string> p)
        : def(&d), path(std::move(p)), values(d.args.size()), count(d.args.size(), 0) {}
    // Only moves are declared, so a Level is never copied and the words it holds exist once. The
    // destructor wipes whatever the Level still owns.
    Level(Level&&) = default;
    Level& operator=(Level&&) = default;
    ~Level() {
        for (auto& v : values) wipe_words(v);
        wipe_words(extras);
    }

    // arg must be an element of def->args, because the index comes from its address within that
    // vector.
    std::size_t index_of(const ArgDef& arg) const { return static_cast<std::size_t>(&arg - def->args.data()); }
    bool given(std::string_view id) const {
        const ArgDef* arg = def->find_arg(id);
        // An id this command does not define counts as not given.
        return arg != nullptr && count[index_of(*arg)] > 0;
    }
    const ArgDef* find_option(std::string_view long_name, char short_name) const {
        for (const ArgDef& a : def->args) {
            if (a.positional) continue;
            // A non-zero short name matches on that letter alone; otherwise the long name must
            // match exactly.
            if (short_name != 0 ? a.short_name == short_name : a.long_name == long_name) return &a;
        }
        return nullptr;
    }
    // The next positional with room for a word, if any.
    const ArgDef* open_positional() const {
        // Definition order decides. A single positional fills once, while a many positional keeps
        // taking every later word, so positionals defined after it never get one.
        for (const ArgDef& a : def->args)
            if (a.positional && (a.many || count[index_of(a)] == 0)) return &a;
        return nullptr;
    }
};

// A problem found while matching, reported against the command it was found in.
struct Problem {
    std::string message;
};

std::string display_id(const Level& level, std::string_view id) {
    const ArgDef* a = level.def->find_arg(id);
    return a ? display(*a) : std::string(id);
}

std::optional<Problem> add_value(Level& level, const ArgDef& arg, std::string value) {
    std::string problem = check_value(arg, value);
    if (!problem.empty()) {
        // The whole capacity is wiped, not just size(), so bytes from earlier contents of the
        // buffer are cleared too.
        wipe_memory(value.data(), value.capacity());
        return Problem{display(arg) + ": " + problem};
    }
    std::size_t i = level.index_of(arg);
    // A second value for a single-valued argument is refused; it does not replace the first.
    if (level.count[i] > 0 && !arg.many) {
        wipe_memory(value.data(), value.capacity());
        return Problem{display(arg) + ": given more than once"};
    }
    ++level.count[i];
    level.values[i].push_back(std::move(value));
    return std::nullopt;
}

void add_positional(Level& level, std::string word) {
    // Positional words are stored unchecked here; parse_args validates them after the pass.
    if (const ArgDef* arg = level.open_positional()) {
        std::size_t i = level.index_of(*arg);
        ++level.count[i];
        level.values[i].push_back(std::move(word));
    } else {
        // With no positional left open, the word is reported later as unexpected.
        level.extras.push_back(std::move(word));
    }
}

// Conflicts first, then everything missing at once.
std::optional<Problem> check_relations(const Level& level) {
    const CommandDef& def = *level.def;
    // Only the first conflict found, in argument order, is reported.
    for (const ArgDef& a : def.args) {
        if (!level.given(a.id)) continue;
        for (const std::string& other : a.conflicts)
            if (level.given(other))
                return Problem{"the argument '" + display(a) + "' cannot be used with '" + display_id(level, other) +
                               "'"};
    }
    for (const GroupDef& g : def.groups) {
        std::vector<std::string> present;
        for (const std::string& id : g.members)
            if (level.given(id)) present.push_back(id);
        // A group admits at most one member; the first two present, in member order, are named.
        if (present.size() > 1)
            return Problem{"the argument '" + display_id(level, present[0]) + "' cannot be used with '" +
                           display_id(level, present[1]) + "'"};
    }

    std::vector<std::string> missing;
    // add_missing keeps each text once. An argument required on its own and also through
    // required_with is therefore listed a single time.
    auto add_missing = [&](std::string text) {
        if (std::find(missing.begin(), missing.end(), text) == missing.end()) missing.push_back(std::move(text));
    };
    for (const ArgDef& a : def.args)
        if (a.required && !level.given(a.id)) add_missing(display(a));
    for (const GroupDef& g : def.groups) {
        if (!g.required) continue;
        auto is_given = [&](const std::string& id) { return level.given(id); };
        // Any one member satisfies a required group. A group with none given is shown as one
        // alternative of all its members, e.g. <--a|--b>.
        if (std::any_of(g.members.begin(), g.members.end(), is_given)) continue;
        std::vector<std::string> members;
        for (const std::string& id : g.members) members.push_back(display_id(level, id));
        add_missing("<" + join(members, "|") + ">");
    }
    for (const ArgDef& a : def.args) {
        if (!level.given(a.id)) continue;
        for (const std::string& needed : a.required_with)
            if (!level.given(needed)) add_missing(display_id(level, needed));
    }
    if (missing.empty()) return std::nullopt;
    return Problem{"the following required arguments were not provided:\n  " + join(missing, "\n  ")};
}

ParseExit error_exit(std::string_view message, const Level& level) {
    // Exits with status 2 on stderr and shows the usage of the command the problem belongs to.
    return ParseExit{2, Stream::Err, render_error(message, *level.def, level.path)};
}

// `help` followed by subcommand names: the long help of the command they lead to.
ParseExit help_subcommand(const std::vector<Level>& chain) {
    const Level& help = chain.back();
    // The help command sits below a parent, so chain has at least two levels here.
    const Level& parent = chain[chain.size() - 2];
    const CommandDef* target = parent.def;
    std::vector<std::string> path = parent.path;
    // Each word descends one subcommand level from the parent, so "help a b" renders the long help
    // of the command at path a b.
    for (const std::vector<std::string>& words : help.values) {
        for (const std::string& word : words) {
            const CommandDef* next = target->find_subcommand(word);
            if (next == nullptr) return error_exit("unrecognized subcommand '" + word + "'", help);
            target = next;
            path.push_back(word);
        }
    }
    return ParseExit{0, Stream::Out, render_help(*target, path, true)};
}

enum class HelpRequest { None, Short, Long };

}  // namespace

ParseOutcome parse_args(const CommandDef& root, std::vector<std::string>& argv) {
    std::vector<Level> chain;
    // argv[0] is never matched; it only supplies the program name used in usage paths.
    chain.emplace_back(root, std::vector<std::string>{program_name(root, argv)});
    HelpRequest help = HelpRequest::None;
    bool options_ended = false;

    for (std::size_t i = 1; i < argv.size(); ++i) {
        Level& level = chain.back();
        std::string& word = argv[i];
        // After "--" every word is positional, even one that looks like an option or a subcommand.
        if (options_ended) {
            add_positional(level, std::move(word));
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        if (!names_option(word)) {
            // A word that matches a subcommand name always switches to that command. Later words
            // go to the new command, and the earlier level takes no more.
            const CommandDef* sub = level.def->find_subcommand(word);
            if (sub == nullptr) {
                add_positional(level, std::move(word));
                continue;
            }
            std::vector<std::string> path = level.path;
            path.push_back(sub->name);
            chain.emplace_back(*sub, std::move(path));
            // A help_on_empty command named as the very last word prints its short help and exits
            // with status 2.
            if (sub->help_on_empty && i + 1 == argv.size())
                return ParseExit{2, Stream::Err, render_help(*sub, chain.back().path, false)};
            continue;
        }

        // "--name", "--name=value", "-n", "-nvalue".
        bool is_long = word[1] == '-';
        std::size_t equals = is_long ? word.find('=') : std::string::npos;
        // For "--key=abc", equals is 5, so name is substr(2, 3), which is "key". Without '=' the
        // rest of the word is the name. A short option's name is its single letter.
        std::string_view name = is_long ? std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2)
                                        : std::string_view(word).substr(1, 1);
        // "-kabc" counts as -k with the attached value "abc", so short flags cannot be bundled:
        // "-ab" with a flag -a ends in the takes-no-value error.
        bool attached = is_long ? equals != std::string::npos : word.size() > 2;
        if (!attached && name == (is_long ? "help" : "h")) {
            // Help is only recorded here: the first of -h or --help decides short or long form.
            // The rest of the line is still matched first, so errors found in the pass win over
            // help.
            if (help == HelpRequest::None) help = name == "h" ? HelpRequest::Short : HelpRequest::Long;
            continue;
        }
        // The version flag is honoured only on a command that defines a version, and it prints the
        // root's name and version.
        if (!attached && !level.def->version.empty() && (name == "version" || (!is_long && name == "V")))
            return ParseExit{0, Stream::Out, root.name + " " + root.version + "\n"};
        const ArgDef* arg = level.find_option(is_long ? name : std::string_view(), is_long ? 0 : name[0]);
        if (arg == nullptr) {
            // An unknown option is kept as an extra and reported after the pass. A word after it
            // is matched on its own, as a positional or a subcommand.
            level.extras.push_back(std::move(word));
            continue;
        }
        if (arg->kind == ValueKind::Flag) {
            if (attached) {
                std::string value = is_long ? word.substr(equals + 1) : word.substr(2);
                return error_exit(display(*arg) + ": takes no value, but '" + value + "' was given", level);
            }
            // Repeating a flag only raises its count; it is never an error.
            ++level.count[level.index_of(*arg)];
            continue;
        }
        // The value is cut out of the word in place, so it stays in the word's buffer.
        std::string value;
        if (attached) {
            word.erase(0, is_long ? equals + 1 : 2);
            value = std::move(word);
        } else if (i + 1 < argv.size() && !names_option(argv[i + 1]) && argv[i + 1] != "--") {
            // The next word becomes the value unless it names an option or is "--". So "--n -5"
            // gives -5, while "--n --x" reports a missing value.
            value = std::move(argv[++i]);
        } else {
            return error_exit(display(*arg) + ": a value is required but none was supplied", level);
        }
        if (auto problem = add_value(level, *arg, std::move(value))) return error_exit(problem->message, level);
    }

    // Help wins over unexpected words and relation problems, and it is rendered for the deepest
    // command reached.
    if (help != HelpRequest::None) {
        const Level& deepest = chain.back();
        return ParseExit{0, Stream::Out, render_help(*deepest.def, deepest.path, help == HelpRequest::Long)};
    }
    // Only the first level with extras is reported, checking from the root down.
    for (const Level& level : chain) {
        if (level.extras.empty()) continue;
        std::string message = level.extras.size() > 1 ? "The following arguments were not expected: "
                                                       : "The following argument was not expected: ";
        return error_exit(message + join(level.extras, " "), level);
    }
    // The help subcommand's words are used as a path, so they skip the positional checks and
    // relations.
    if (chain.back().def->is_help) return help_subcommand(chain);
    for (const Level& level : chain) {
        // Positional words are checked here, once the subcommand names are told apart.
        for (const ArgDef& a : level.def->args) {
            if (!a.positional) continue;
            for (const std::string& v : level.values[level.index_of(a)])
                if (std::string problem = check_value(a, v); !problem.empty())
                    return error_exit(display(a) + ": " + problem, level);
        }
        if (auto problem = check_relations(level)) return error_exit(problem->message, level);
    }

    std::vector<ArgMatches> levels;
    for (Level& level : chain) {
        ArgMatches matches;
        for (const ArgDef& arg : level.def->args) {
            if (arg.global) continue;
            std::size_t i = level.index_of(arg);
            if (arg.kind == ValueKind::Flag) {
                // Flags are always present as "true" or "false" at their level.
                matches.insert(arg.id, {level.count[i] > 0 ? "true" : "false"});
            } else if (level.count[i] > 0) {
                // The values move out of the Level, so its destructor has none of them left to
                // wipe.
                matches.insert(arg.id, std::move(level.values[i]));
            } else if (arg.default_value) {
                matches.insert(arg.id, {*arg.default_value});
            }
        }
        levels.push_back(std::move(matches));
    }

    // Global options belong to the root's matches: the deepest command that was
    // given one wins, then the environment, then the default.
    for (const ArgDef& arg : root.args) {
        if (!arg.global) continue;
        // The loop runs from the root down and overwrites given, so the deepest level that
        // received the option supplies it.
        std::vector<std::string>* given = nullptr;
        for (Level& level : chain) {
            const ArgDef* here = level.def->find_arg(arg.id);
            if (here != nullptr && level.count[level.index_of(*here)] > 0) given = &level.values[level.index_of(*here)];
        }
        if (given != nullptr) {
            levels.front().insert(arg.id, std::move(*given));
        } else if (const char* env = arg.env.empty() ? nullptr : std::getenv(arg.env.c_str())) {
            // The environment is read at parse time, and its value goes through the same check as
            // a typed value. A rejected value is wiped before the error returns.
            std::vector<std::string> value;
            value.emplace_back(env);
            std::string problem = check_value(arg, value.front());
            if (!problem.empty()) {
                wipe_words(value);
                return error_exit(display(arg) + ": " + problem, chain.front());
            }
            levels.front().insert(arg.id, std::move(value));
        } else if (arg.default_value) {
            levels.front().insert(arg.id, {*arg.default_value});
        }
    }

    // Nesting runs from the deepest level upward, so each ArgMatches already holds its own
    // subcommand when it moves into its parent. The root ends up carrying the whole chain.
    for (std::size_t i = chain.size() - 1; i > 0; --i)
        levels[i - 1].set_subcommand(chain[i].def->name, std::move(levels[i]));
    return std::move(levels.front());
}

}  // namespace elvora::cli
