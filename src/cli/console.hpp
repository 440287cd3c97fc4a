#pragma once
// The console seam: everything a command does with the process's standard
// streams, and its implementation over file descriptors.

#include <exception>
#include <string>
#include <string_view>

#include "cli/matcher.hpp"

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
    enum class Kind { Line, EndOfInput, Failed };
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
    // One line of standard input; a line cut short by end of input counts as a
    // line. A read that a signal interrupts has failed: the user may have
    // meant to stop, and nothing must be done on a half-read answer.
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

}  // namespace elvora::cli
