/*
 * Declares the two group entry points and the five kind-aware command functions behind them. Each
 * takes the runtime kind, the client and the output format and returns a CommandStatus. Create and
 * update take finished request records, which the group handlers build from the parsed
 * subcommands.
 */
#pragma once
// `workspace` and `deployment`: both are runtimes, so the two handlers share
// helpers that take the runtime kind.

#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "core/client.hpp"

namespace elvora::cli {

CommandStatus handle_workspace(Console& console, const ElvoraClient& client, std::optional<WorkspaceCommands> command,
                               OutputFormat output);
CommandStatus handle_deployment(Console& console, const ElvoraClient& client,
                                std::optional<DeploymentCommands> command, OutputFormat output);

// Workspaces and deployments are listed with the same filters; the last table column differs by
// kind.
CommandStatus print_runtime_list(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                 std::optional<std::string> title, std::optional<std::string> project,
                                 std::optional<std::string> environment, OutputFormat output);
CommandStatus show_runtime(Console& console, const ElvoraClient& client, RuntimeKind kind, const std::string& title,
                           const std::optional<std::string>& uuid, OutputFormat output);
CommandStatus create_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     RuntimeCreate create, OutputFormat output);
// Fails without any request when the update sets no field; otherwise resolves current_title or
// uuid to a UUID before updating.
CommandStatus update_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     const std::string& current_title, const std::optional<std::string>& uuid,
                                     RuntimeUpdate update, OutputFormat output);
CommandStatus delete_runtime_command(Console& console, const ElvoraClient& client, RuntimeKind kind,
                                     const std::string& title, const std::optional<std::string>& uuid, bool yes,
                                     OutputFormat output);

}  // namespace elvora::cli
