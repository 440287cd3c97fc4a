#pragma once
// Matching command-line words against the grammar: the words are split into
// options, values, positionals and subcommands here, checked against each
// argument's value kind and the command's relations, and come out as ArgMatches.

#include <string>
#include <variant>
#include <vector>

#include "cli/arg_model.hpp"

namespace elvora::cli {

enum class Stream { Out, Err };

// What the parser wants printed before the process ends with `status`.
struct ParseExit {
    int status = 0;
    Stream stream = Stream::Out;
    std::string text;
};

using ParseOutcome = std::variant<ArgMatches, ParseExit>;

// argv[0] is the program name: its last path component names the program in
// usage lines. The values are moved out of argv into the matches, so a value
// (the key, say) lives in one buffer; the caller wipes what is left.
ParseOutcome parse_args(const CommandDef& root, std::vector<std::string>& argv);

}  // namespace elvora::cli
