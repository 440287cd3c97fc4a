#pragma once
// What the command handlers share: their status, pretty JSON, text tables,
// detail lines, terminal-safe text, the group help printer and the yes/no prompt.

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/console.hpp"
#include "cli/matcher.hpp"
#include "core/models.hpp"
#include "core/overloaded.hpp"
#include "core/pretty_json.hpp"
#include "core/result.hpp"

namespace elvora {
class Error;
}

namespace elvora::cli {

using CommandStatus = BasicResult<void, CliError>;

Failure<CliError> command_error(const Error& error);
Failure<CliError> command_error(std::string message);

// Server-supplied text made safe for a terminal: control characters other than
// newline and tab (C0, DEL and C1) become U+FFFD, except a carriage return
// right before a newline, which stays. Only for text output.
std::string terminal_safe(std::string_view text);

// Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The value's pretty JSON (two-space indent) and a newline on standard output.
CommandStatus print_json(Console& console, const OrderedJson& value);

// A record or value, written as pretty text straight from it (core/pretty_json.hpp).
template <class T>
CommandStatus print_json(Console& console, const T& value) {
    std::string text;
    try {
        text = pretty_json(value, "\n");
    } catch (const nlohmann::json::exception& e) {
        return command_error(e.what());
    }
    console.out(text);
    return {};
}

// Columns as wide as their widest entry in bytes, filled up to that many
// characters, two spaces apart; the last column unfilled. No rows: "No results."
// on standard error. Cells are made terminal-safe.
void print_table(Console& console, const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);

// One line of a detail block: the label (with its colon) filled to `width`, then the terminal-safe value.
void print_detail(Console& console, std::size_t width, std::string_view label, std::string_view value);

std::string health_text(const Runtime& runtime);

// The short help of a command of the grammar, by its path of names ("ivra conversation").
CommandStatus print_subcommand_help(Console& console, std::string_view path);

// Writes the question to standard error and reads the answer: true only for
// "y" or "Y" (white space around it allowed). End of input is a no; a failed
// read (an interrupted one too) or an answer that is not UTF-8 is an error.
BasicResult<bool, CliError> confirm(Console& console, std::string_view question);

}  // namespace elvora::cli
