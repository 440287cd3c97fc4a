/*
 * Turns a command's argument and subcommand definitions into the text a person sees: the usage
 * line, short and long help pages, and the error layout. render_help builds one HelpEntry per
 * visible argument and adds the built-in help and version entries. It measures one left-column
 * width across both sections, then hands each section to the short renderer (aligned columns) or
 * the long renderer (indented blocks). render_error reuses render_usage, so errors and help share
 * one usage line.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace elvora::cli {

// A repeating positional is always shown as "[NAME]..." whether or not it is required. Other
// positionals use angle brackets when required and square brackets otherwise. Options show their
// long form, plus a value placeholder unless they are flags.
std::string display(const ArgDef& a) {
    if (a.positional) {
        if (a.many) return "[" + a.value_name + "]...";
        return a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    }
    std::string out = "--" + a.long_name;
    if (a.kind != ValueKind::Flag) out += " <" + a.value_name + ">";
    return out;
}

namespace {

// The left column of a help line.
std::string help_spec(const ArgDef& a) {
    if (a.positional) return display(a);
    // Options without a short name get four spaces, the same width as "-t, ", so every long name
    // starts in the same column.
    std::string out = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
    return out + display(a);
}

std::vector<std::string> annotations(const ArgDef& a) {
    std::vector<std::string> out;
    if (!a.env.empty()) {
        // The variable's current value appears only when show_env_value is set and the variable
        // exists; otherwise only its name is shown.
        const char* value = a.show_env_value ? std::getenv(a.env.c_str()) : nullptr;
        if (value != nullptr) out.push_back("[env: " + a.env + "=" + value + "]");
        else out.push_back("[env: " + a.env + "]");
    }
    if (a.default_value) out.push_back("[default: " + *a.default_value + "]");
    if (!a.possible_values.empty()) out.push_back("[possible values: " + join(a.possible_values, ", ") + "]");
    return out;
}

// Always yields at least one line: an empty text gives one empty line, and "a\nb\n" gives "a", "b"
// and a final "".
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

std::string render_short_entries(const std::vector<HelpEntry>& entries, std::size_t width) {
    std::string out;
    for (const HelpEntry& e : entries) {
        std::string text = e.text;
        // Notes follow the help text after a space, or stand alone when the text is empty, so
        // every annotation lands in the right column.
        for (const std::string& note : e.notes) text += (text.empty() ? "" : " ") + note;
        out += "  " + e.spec;
        if (!text.empty()) {
            // The width must be at least every spec's size or this unsigned subtraction wraps;
            // render_help ensures this by measuring every entry first. E.g. width 20 and a
            // 12-character spec give 10 spaces, so the text starts at column 2+12+10=24, which
            // equals width+4 as used for continuation lines.
            out += std::string(width - e.spec.size() + 2, ' ');
            // Continuation lines of a multi-line text line up with its first line.
            std::vector<std::string> lines = split_lines(text);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // Blank continuation lines get no indent, so no trailing spaces are written.
                if (i > 0) out += "\n" + (lines[i].empty() ? std::string() : std::string(width + 4, ' '));
                out += lines[i];
            }
        }
        out += "\n";
    }
    return out;
}

std::string render_long_entries(const std::vector<HelpEntry>& entries) {
    const std::string indent(10, ' ');
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HelpEntry& e = entries[i];
        if (i > 0) out += "\n";
        out += "  " + e.spec + "\n";
        if (!e.text.empty()) {
            // Empty lines stay unindented, and a blank line separates text from notes only when
            // both exist.
            for (const std::string& line : split_lines(e.text)) out += (line.empty() ? "" : indent + line) + "\n";
            if (!e.notes.empty()) out += "\n";
        }
        for (const std::string& note : e.notes) out += indent + note + "\n";
    }
    return out;
}

std::string join_path(const std::vector<std::string>& path) { return join(path, " "); }

}  // namespace

std::string render_usage(const CommandDef& command, const std::vector<std::string>& path) {
    std::string out = "Usage: " + join_path(path) + " [OPTIONS]";
    std::set<std::string> grouped;
    for (const GroupDef& g : command.groups)
        if (g.required) grouped.insert(g.members.begin(), g.members.end());
    // Usage order: required visible options, then one "<a|b>" choice per required group, then
    // visible positionals, then [COMMAND].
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
    // The long form falls back to about when long_about is empty; entries below apply the same
    // fallback to long_help.
    const std::string& description = long_form && !command.long_about.empty() ? command.long_about : command.about;
    if (!description.empty()) out += description + "\n\n";
    out += render_usage(command, path) + "\n";

    if (!command.subcommands.empty()) {
        std::size_t width = 0;
        // Names are padded to the longest name plus two spaces, so the about texts form one
        // column.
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
    if (command.has_long_texts())
        help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
    options.push_back(HelpEntry{"-h, --help", help_text, {}});
    if (!command.version.empty()) options.push_back(HelpEntry{"-V, --version", "Print version", {}});

    // Measured over both sections so Arguments and Options align with each other.
    std::size_t width = 0;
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

std::string render_error(std::string_view message, const CommandDef& command, const std::vector<std::string>& path) {
    return "error: " + std::string(message) + "\n\n" + render_usage(command, path) +
           "\n\nFor more information, try '--help'.\n";
}

// Keeps the text after the last '/', e.g. "/usr/bin/elv" gives "elv". An empty argv, a trailing
// '/' or invalid UTF-8 falls back to the root command's name.
std::string program_name(const CommandDef& root, const std::vector<std::string>& argv) {
    if (argv.empty()) return root.name;
    std::string_view first = argv.front();
    std::size_t slash = first.rfind('/');
    std::string_view last = slash == std::string_view::npos ? first : first.substr(slash + 1);
    if (last.empty() || !utf8::is_valid(last)) return root.name;
    return std::string(last);
}

}  // namespace elvora::cli
