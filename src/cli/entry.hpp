#pragma once
// The command line's entry over a given console, for callers that own the streams.

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"

namespace elvora::cli {

// Takes the words so that they are wiped after the run: one may be the key.
// The client of a command that needs one is built over `seams` (HTTP agents,
// clock); the ones left empty are the real ones.
RunOutcome run(std::vector<std::string> argv, Console& console, ElvoraClient::Seams seams = {});

// Parses argv (program name first) and reads the records; help, version and
// every invalid command line come back as the text to print and the exit status.
std::variant<CliParser, ParseExit> parse_command_line(std::vector<std::string> argv);

}  // namespace elvora::cli
