/*
 * Declares the three read-only handlers. Each takes the client, an optional parsed subcommand and
 * the output format. When the subcommand is absent it prints the group's help.
 */
#pragma once
// `environment`, `project` and `profile`: look-ups that change nothing.

#include <optional>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"

namespace elvora::cli {

CommandStatus handle_environment(Console& console, const ElvoraClient& client,
                                 std::optional<EnvironmentCommands> command, OutputFormat output);
CommandStatus handle_project(Console& console, const ElvoraClient& client, std::optional<ProjectCommands> command,
                             OutputFormat output);
CommandStatus handle_profile(Console& console, const ElvoraClient& client, std::optional<ProfileCommands> command,
                             OutputFormat output);

}  // namespace elvora::cli
