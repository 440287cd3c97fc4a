#pragma once
// The elvora-tools command line as one call.

#include <string>
#include <variant>
#include <vector>

namespace elvora::cli {

// Help, version or an invalid command line: the parser's text has been written
// and the hosting process must now end with this status (0 or 2).
struct ExitRequest {
    int status = 0;
};

// A failed command; only the outermost message is shown to the user.
struct CliError {
    std::string message;
};

using RunOutcome = std::variant<std::monostate, CliError, ExitRequest>;

// argv is laid out like process arguments: argv[0] is the program name.
// The words are wiped after the run: one of them may be the key.
RunOutcome run(std::vector<std::string> argv);

}  // namespace elvora::cli
