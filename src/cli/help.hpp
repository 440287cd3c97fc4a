#pragma once
// What the parser shows a person: help pages, usage lines and the error layout.

#include <string>
#include <string_view>
#include <vector>

#include "cli/arg_model.hpp"

namespace elvora::cli {

// How an argument is named in usage lines and error messages: "--title <TITLE>", "<TITLE>".
std::string display(const ArgDef& arg);

// The program name shown in usage lines for this argv[0]: its last path component.
std::string program_name(const CommandDef& root, const std::vector<std::string>& argv);

// `path` holds the program name, then the subcommand names down to `command`.
std::string render_help(const CommandDef& command, const std::vector<std::string>& path, bool long_form);
std::string render_usage(const CommandDef& command, const std::vector<std::string>& path);
// "error: {message}", a blank line, the usage line, then the pointer to --help.
std::string render_error(std::string_view message, const CommandDef& command, const std::vector<std::string>& path);

}  // namespace elvora::cli
