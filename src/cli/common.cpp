/*
 * Shared output and input helpers for the command handlers. Text bound for a terminal goes through
 * terminal_safe, which print_table applies to every body cell and print_detail to every value.
 * char_count lets print_table pad columns by characters rather than bytes. confirm writes its
 * prompt to standard error and reads one line through the Console. print_subcommand_help rebuilds
 * the whole grammar to find one group's help.
 */
#include "cli/common.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/commands.hpp"
#include "cli/help.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace elvora::cli {

// Only the error's message is carried into the CliError.
Failure<CliError> command_error(const Error& error) { return fail(CliError{error.message()}); }
Failure<CliError> command_error(std::string message) { return fail(CliError{std::move(message)}); }

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        // A carriage return is kept only when a newline follows it, and then both bytes are copied
        // at once. A lone one falls to the next branch and is replaced, since it can move the
        // cursor back over earlier text.
        if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";  // a line end as some systems write it
            ++i;
        } else if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
            // One control byte becomes one U+FFFD, e.g. ESC (0x1B) or DEL.
            out += utf8::REPLACEMENT;
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // In UTF-8 the C1 controls are the two bytes C2 80 to C2 9F. Both are consumed, so C2
            // 9B becomes a single U+FFFD, while other multi-byte sequences are copied byte by
            // byte.
            out += utf8::REPLACEMENT;  // U+0080 to U+009F
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (C3 A9) counts 1 and
    // "ab" counts 2.
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

CommandStatus print_json(Console& console, const OrderedJson& value) {
    std::string text;
    try {
        // With the library's default handling, dump throws on strings that are not valid UTF-8.
        // That throw becomes the command's error, and nothing is printed.
        text = value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return command_error(e.what());
    }
    text += '\n';
    console.out(text);
    return {};
}

void print_table(Console& console, const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
    // With no rows even the header line is skipped, so standard output gets nothing.
    if (rows.empty()) {
        console.err("No results.\n");
        return;
    }
    std::vector<std::vector<std::string>> lines;
    lines.reserve(rows.size() + 1);
    // Headers go in unchanged; only body cells pass through terminal_safe.
    lines.push_back(headers);
    for (const auto& row : rows) {
        std::vector<std::string> safe_row;
        safe_row.reserve(row.size());
        for (const std::string& cell : row) safe_row.push_back(terminal_safe(cell));
        lines.push_back(std::move(safe_row));
    }
    // width[i] is the largest byte size in its column. A cell's character count never exceeds its
    // byte size, so the fill computed below is at least two spaces for these columns.
    std::vector<std::size_t> width(headers.size(), 0);
    for (const auto& line : lines)
        for (std::size_t i = 0; i < width.size() && i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());

    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 == line.size()) break;
            // Width counts bytes, filling counts characters: a cell with multi-byte
            // characters gets more spaces, so every cell of a column takes width[i] characters.
            text.append(width[i] - char_count(line[i]) + 2, ' ');
        }
        text += '\n';
        console.out(text);
    }
}

// A label already width bytes or longer gets no padding. The label itself is not made
// terminal-safe. Example: width 10 and "Flow:" give five spaces.
void print_detail(Console& console, std::size_t width, std::string_view label, std::string_view value) {
    std::string line(label);
    if (line.size() < width) line.append(width - line.size(), ' ');
    line += terminal_safe(value);
    line += '\n';
    console.out(line);
}

std::string health_text(const Runtime& runtime) {
    // A paused runtime reads "paused" whatever its health; an unpaused one without a health value
    // reads "-".
    if (runtime.paused) return "paused";
    return runtime.health.value_or("-");
}

CommandStatus print_subcommand_help(Console& console, std::string_view path) {
    // Each whitespace-separated word must name a subcommand of the previous one, so "ivra
    // conversation" walks root, ivra, conversation. An empty path yields the root's help.
    CommandDef root = CliParser::command();
    const CommandDef* command = &root;
    std::vector<std::string> names{root.name};
    std::istringstream words{std::string(path)};
    std::string word;
    while (words >> word) {
        command = command->find_subcommand(word);
        if (command == nullptr) {
            // Paths come from the program's own calls, so an unknown word ends the process rather
            // than becoming a command error.
            std::fprintf(stderr, "internal error: entered unreachable code: unknown subcommand: %s\n", word.c_str());
            std::abort();
        }
        names.push_back(word);
    }
    console.out(render_help(*command, names, false));
    return {};
}

BasicResult<bool, CliError> confirm(Console& console, std::string_view question) {
    console.err(question);
    // Flushed so the question is visible before the read blocks.
    console.flush(Stream::Err);
    LineRead answer = console.read_line();
    switch (answer.kind) {
        case LineRead::Kind::EndOfInput:
            return false;
        case LineRead::Kind::Failed:
            return command_error(std::move(answer.text));
        case LineRead::Kind::Line:
            break;
    }
    if (!utf8::is_valid(answer.text)) return command_error("stream did not contain valid UTF-8");
    std::string_view trimmed = utf8::trim_white_space(answer.text);
    // Any other answer, "yes" and an empty line included, is a no.
    return trimmed == "y" || trimmed == "Y";
}

}  // namespace elvora::cli
