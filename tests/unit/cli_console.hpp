#pragma once
// A console over strings for the command-line tests.

#include <deque>
#include <optional>
#include <string>

#include "cli/common.hpp"

namespace elvora::testing {

class MemoryConsole : public cli::Console {
public:
    std::string out;
    std::string err;
    std::deque<cli::LineRead> input;  // answers, oldest first; empty means end of input
    std::optional<cli::Stream> broken;  // writes to this stream fail
    int reads = 0;

    void write(cli::Stream stream, std::string_view text) override {
        if (broken == stream) throw cli::PrintFailure(stream, "Broken pipe (os error 32)");
        (stream == cli::Stream::Out ? out : err) += text;
    }
    void flush(cli::Stream) override {}
    cli::LineRead read_line() override {
        ++reads;
        if (input.empty()) return {cli::LineRead::Kind::EndOfInput, {}};
        cli::LineRead next = input.front();
        input.pop_front();
        return next;
    }
    bool stdin_is_terminal() override { return false; }

    void answer(std::string line) { input.push_back({cli::LineRead::Kind::Line, std::move(line)}); }
};

}  // namespace elvora::testing
