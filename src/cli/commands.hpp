/*
 * Declares the records that a parsed elvora-tools command line is read into. Commands holds the
 * chosen top-level command, and each group record holds a variant with one alternative per
 * subcommand. Every group record has the same three static entry points, declared by
 * ELVORA_GROUP_RECORD. CliParser adds the root options and the builder of the whole grammar. When
 * a field is bound with ELVORA_FIELD, the member's name becomes the argument identifier and its
 * type sets the value kind: bool is a flag, std::optional makes an argument optional, and an
 * unsigned member is a checked number.
 */
#pragma once
// The elvora-tools grammar and the records a parsed command line is read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/arg_model.hpp"
#include "cli/binding.hpp"
#include "cli/matcher.hpp"
#include "cli/skill_install.hpp"
#include "core/result.hpp"
#include "core/secret.hpp"

namespace elvora::cli {

// The root's output choice, which with_client passes unchanged to every resource and assistant
// handler.
enum class OutputFormat { Text, Json };

// The entry points of a group record, all read from its argument table.
#define ELVORA_GROUP_RECORD(Group)                            \
    static CommandDef augment_subcommands(CommandDef group); \
    static bool has_subcommand(std::string_view name);       \
    static MatchResult<Group> from_arg_matches(ArgMatches& matches)

// A group given as a command: it holds its record only when one of its
// subcommands was given. `Tag` sets apart two commands that share a record.
template <class Record, int Tag = 0>
struct GroupCommand {
    // This is empty when the group word was given without one of its subcommands; handlers receive
    // it still optional.
    std::optional<Record> command;
};

struct WorkspaceCommands {
    struct List {
        // Every filter is optional, so a bare List reads as all three empty.
        std::optional<std::string> title;
        std::optional<std::string> project;
        std::optional<std::string> environment;
    };
    struct Get {
        // A plain std::string is made a required argument by bind unless its field gives a
        // default, so a missing title fails with "the following required argument was not
        // provided: title".
        std::string title;
        std::optional<std::string> uuid;
    };
    struct Create {
        std::string title;
        std::string environment;
        std::string project;
        std::string profile;
        std::string git_branch;
        std::optional<std::string> git_branch_base;
        std::optional<std::string> size;
        // A std::uint32_t value is checked before the record is read: "+30" reads as 30, and
        // "4294967296" is rejected as too large.
        std::optional<std::uint32_t> storage_size;
        std::optional<std::uint32_t> auto_snooze_timeout_minutes;
    };
    struct Update {
        std::string current_title;
        std::optional<std::string> uuid;
        std::optional<std::string> title;
        std::optional<std::string> git_branch;
        std::optional<std::string> git_branch_base;
        std::optional<std::string> profile;
        std::optional<std::string> size;
        std::optional<std::uint32_t> storage_size;
        std::optional<std::uint32_t> auto_snooze_timeout_minutes;
    };
    struct Pause {
        std::string title;
        std::optional<std::string> uuid;
    };
    struct Resume {
        std::string title;
        std::optional<std::string> uuid;
    };
    struct Delete {
        std::string title;
        std::optional<std::string> uuid;
        // A bool member binds as a flag, which is always present after a parse, so it reads as
        // false when not given.
        bool yes = false;
    };

    // Each alternative is the record of one subcommand; exactly one is held.
    std::variant<List, Get, Create, Update, Pause, Resume, Delete> variant;

    ELVORA_GROUP_RECORD(WorkspaceCommands);
};

// This group reuses the workspace List, Get and Delete record types.
struct DeploymentCommands {
    using List = WorkspaceCommands::List;
    using Get = WorkspaceCommands::Get;
    struct Create {
        std::string title;
        std::string environment;
        std::string project;
        std::string profile;
        std::string git_branch;
        std::optional<std::string> git_branch_base;
        std::optional<std::string> size;
        std::optional<std::uint32_t> storage_size;
        // std::optional<bool> is a true/false choice rather than a flag: "--enable-automations
        // false" reads as false, and leaving it out leaves the member empty.
        std::optional<bool> enable_automations;
    };
    struct Update {
        std::string current_title;
        std::optional<std::string> uuid;
        std::optional<std::string> title;
        std::optional<std::string> git_branch;
        std::optional<std::string> git_branch_base;
        std::optional<std::string> profile;
        std::optional<std::string> size;
        std::optional<std::uint32_t> storage_size;
        std::optional<bool> enable_automations;
    };
    struct PauseAutomations {
        std::string title;
        std::optional<std::string> uuid;
    };
    struct ResumeAutomations {
        std::string title;
        std::optional<std::string> uuid;
    };
    using Delete = WorkspaceCommands::Delete;

    std::variant<List, Get, Create, Update, PauseAutomations, ResumeAutomations, Delete> variant;

    ELVORA_GROUP_RECORD(DeploymentCommands);
};

struct FlowCommands {
    struct List {
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
    };
    struct Run {
        std::string flow;
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
        std::optional<std::string> spec;
        bool resume = false;
    };
    struct ListRuns {
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
        std::optional<std::string> status;
        std::optional<std::string> flow;
        std::optional<std::string> since;
        std::optional<std::string> until;
        // A std::uint64_t value accepts up to 18446744073709551615, and anything larger fails the
        // check.
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> limit;
    };
    struct GetRun {
        std::string name;
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
    };

    std::variant<List, Run, ListRuns, GetRun> variant;

    ELVORA_GROUP_RECORD(FlowCommands);
};

// Also the record of `project`, which has the same shape.
struct EnvironmentCommands {
    // Has no arguments; the subcommand word alone selects it.
    struct List {};
    struct Get {
        std::string title;
    };

    std::variant<List, Get> variant;

    ELVORA_GROUP_RECORD(EnvironmentCommands);
};

using ProjectCommands = EnvironmentCommands;

struct ProfileCommands {
    struct List {
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> project;
        std::optional<std::string> branch;
        std::optional<std::string> uuid;
    };

    // There is a single alternative, but it is still a subcommand, so a command word must follow
    // the group word.
    std::variant<List> variant;

    ELVORA_GROUP_RECORD(ProfileCommands);
};

struct ProviderCommands {
    struct List {};

    std::variant<List> variant;

    ELVORA_GROUP_RECORD(ProviderCommands);
};

struct ModelCommands {
    struct List {
        std::optional<std::string> provider;
    };

    std::variant<List> variant;

    ELVORA_GROUP_RECORD(ModelCommands);
};

struct ConversationCommands {
    struct List {
        // The read overwrites this initializer. Because the member is not optional, bind makes it
        // required unless its field sets a default.
        std::uint64_t limit = 40;
        std::uint64_t offset = 0;
    };
    struct Get {
        std::string title_or_id;
        bool id = false;
    };

    std::variant<List, Get> variant;

    ELVORA_GROUP_RECORD(ConversationCommands);
};

struct IvraCommands {
    struct Run {
        std::string prompt;
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> thread;
        std::optional<std::string> conversation;
        bool resume = false;
    };
    using Provider = GroupCommand<ProviderCommands>;
    using Model = GroupCommand<ModelCommands>;
    using Conversation = GroupCommand<ConversationCommands>;
    struct Tui {
        std::optional<std::string> workspace;
        std::optional<std::string> deployment;
        std::optional<std::string> uuid;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> conversation;
        bool resume = false;
    };

    // Provider, Model and Conversation are nested groups, and each holds its record only when one
    // of its own subcommands was given.
    std::variant<Run, Provider, Model, Conversation, Tui> variant;

    ELVORA_GROUP_RECORD(IvraCommands);
};

struct SkillCommands {
    using Install = SkillInstallOptions;

    // Install is the only alternative, which dispatch relies on when it reads it with std::get.
    std::variant<Install> variant;

    ELVORA_GROUP_RECORD(SkillCommands);
};

// The chosen top-level command.
struct Commands {
    using Workspace = GroupCommand<WorkspaceCommands>;
    using Deployment = GroupCommand<DeploymentCommands>;
    using Flow = GroupCommand<FlowCommands>;
    using Environment = GroupCommand<EnvironmentCommands>;
    using Project = GroupCommand<ProjectCommands, 1>;
    using Profile = GroupCommand<ProfileCommands>;
    using Ivra = GroupCommand<IvraCommands>;
    // dispatch passes bind only to the HTTP transport; when http is false the stdio transport runs
    // and bind is not read.
    struct Mcp {
        bool http = false;
        std::string bind;
    };
    using Skill = GroupCommand<SkillCommands>;
    // Takes no arguments.
    struct Signup {};

    // Project's Tag of 1 keeps it a different type from Environment even though both hold
    // EnvironmentCommands, so dispatch's overloads can tell them apart.
    std::variant<Workspace, Deployment, Flow, Environment, Project, Profile, Ivra, Mcp, Skill, Signup> variant;

    static CommandDef augment_subcommands(CommandDef root);
    static bool has_subcommand(std::string_view name);
    // Unlike the group records, this also takes the chosen command's name along with its matches.
    static MatchResult<Commands> from_arg_matches(std::string_view name, ArgMatches& matches);
};

// One parsed command line.
struct CliParser {
    OutputFormat output = OutputFormat::Text;
    // with_client moves these three overrides into Config::with_overrides, and the mcp branch of
    // dispatch does the same; the key stays a SecretString throughout.
    std::optional<std::string> service_account_id;
    std::optional<SecretString> service_account_key;
    std::optional<std::string> instance_api_url;
    std::optional<Commands> subcommand;  // absent when no command word was given

    // The whole grammar, built afresh; the environment fallbacks are read now.
    static CommandDef command();
    static CommandDef augment_args(CommandDef root);
    static MatchResult<CliParser> from_arg_matches(ArgMatches& matches);
};

inline constexpr std::string_view VERSION = "1.5.0";
// A server bound to this loopback address accepts connections from the same machine only.
inline constexpr std::string_view DEFAULT_BIND = "127.0.0.1:8000";

}  // namespace elvora::cli
