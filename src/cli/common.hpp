#pragma once
// Output of the command line: the console seam, pretty JSON, text tables,
// detail lines and the group help printer.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/matcher.hpp"
#include "core/models.hpp"
#include "core/overloaded.hpp"
#include "core/result.hpp"

namespace elvora {
class Error;
}

namespace elvora::cli {

// A failed write to a standard stream. It ends the command at once and becomes
// the command's error, whatever the handler was doing.
class PrintFailure : public std::exception {
public:
    PrintFailure(Stream stream, std::string os_error);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;  // "failed printing to {stream}: {os error}"
};

struct LineRead {
    enum class Kind { Line, EndOfInput, Interrupted, Failed };
    Kind kind = Kind::EndOfInput;
    std::string text;  // the line without its end, or the failure's message
};

// Everything a command does with the process's standard streams.
class Console {
public:
    virtual ~Console() = default;
    // Writes the whole text or throws PrintFailure.
    virtual void write(Stream stream, std::string_view text) = 0;
    virtual void flush(Stream stream) = 0;
    // One line of standard input; a line cut short by end of input counts as a line.
    virtual LineRead read_line() = 0;
    virtual bool stdin_is_terminal() = 0;

    void out(std::string_view text) { write(Stream::Out, text); }
    void err(std::string_view text) { write(Stream::Err, text); }
};

// Unbuffered descriptors, standard ones by default (tests hand in pipes). Each
// write is one piece under a process-wide lock per stream, so concurrent
// writers never interleave inside a piece.
class FdConsole final : public Console {
public:
    FdConsole() = default;
    FdConsole(int in, int out, int err) : in_(in), out_(out), err_(err) {}
    void write(Stream stream, std::string_view text) override;
    void flush(Stream) override {}
    LineRead read_line() override;
    bool stdin_is_terminal() override;

private:
    int in_ = 0, out_ = 1, err_ = 2;
};

using CommandStatus = BasicResult<void, CliError>;

Failure<CliError> command_error(const Error& error);
Failure<CliError> command_error(std::string message);

// Server-supplied text made safe for a terminal: control characters other than
// newline and tab (C0, DEL and C1) become U+FFFD. Only for text output.
std::string terminal_safe(std::string_view text);

// Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The value's pretty JSON (two-space indent) and a newline on standard output.
CommandStatus print_json(Console& console, const OrderedJson& value);

template <class T>
CommandStatus print_json(Console& console, const T& value) {
    return print_json(console, to_output(value));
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
// "y" or "Y" (white space around it allowed). End of input and an interrupted
// read are a no; a failed read or an answer that is not UTF-8 is an error.
BasicResult<bool, CliError> confirm(Console& console, std::string_view question);

}  // namespace elvora::cli
