/*
 * Declares the records read from the instance API's replies and the records callers fill in for
 * requests. Each reply record names itself through record_name and pairs every member with its
 * JSON key in a constexpr fields() tuple built from record_io's field and defaulted_field, and
 * that tuple, not the member order, fixes the order of reading and output. Request records carry
 * filters and bodies; only RuntimeCreate and RuntimeUpdate build a JSON body themselves, through
 * to_body. RuntimeKind is read from JSON by read_value and written by to_output as its lowercase
 * name.
 */
#pragma once
// API records of the instance API and the request records of the operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record_io.hpp"

namespace elvora {

// Only these two values exist; to_text maps every value other than Workspace to "deployment".
enum class RuntimeKind { Workspace, Deployment };

std::string_view to_text(RuntimeKind kind);
bool read_value(const json::View& node, RuntimeKind& out, ReadError& err);
// Output is always the bare name, never the tagged object form that read_value also accepts.
inline OrderedJson to_output(RuntimeKind kind) { return std::string(to_text(kind)); }

struct Runtime {
    // Members are laid out largest first, to waste no padding (a list reply
    // may hold a record for every few dozen bytes); fields() gives the order
    // of reading and output.
    std::string uuid;
    std::string id;
    std::string title;
    std::string project_uuid;
    std::string environment_uuid;
    std::string created_at;
    std::string updated_at;
    // OptionalText members take 16 bytes each, against the std::string members above, which is
    // what the static_assert below counts on.
    OptionalText build_uuid;
    OptionalText health;
    OptionalText profile;
    OptionalText git_branch_base;
    OptionalText git_branch;
    std::optional<std::uint32_t> auto_snooze_timeout_minutes;
    // The small members (the optional integer, the enum and both kinds of bool) come last, so they
    // pack together after the text members.
    RuntimeKind kind = RuntimeKind::Workspace;
    std::optional<bool> enable_automations;
    bool paused = false;

    static constexpr std::string_view record_name = "Runtime";
    // The third argument of three defaulted fields is the very key RuntimeCreate::to_body and
    // RuntimeUpdate::to_body send for that member: "profile_name", "base_git_branch" and
    // "working_git_branch".
    static constexpr auto fields() {
        return std::make_tuple(
            field("uuid", &Runtime::uuid), field("id", &Runtime::id), field("title", &Runtime::title),
            field("kind", &Runtime::kind), field("project_uuid", &Runtime::project_uuid),
            field("environment_uuid", &Runtime::environment_uuid), field("build_uuid", &Runtime::build_uuid),
            field("created_at", &Runtime::created_at), field("updated_at", &Runtime::updated_at),
            field("health", &Runtime::health), defaulted_field("paused", &Runtime::paused),
            defaulted_field("profile", &Runtime::profile, "profile_name"),
            defaulted_field("git_branch_base", &Runtime::git_branch_base, "base_git_branch"),
            defaulted_field("git_branch", &Runtime::git_branch, "working_git_branch"),
            defaulted_field("enable_automations", &Runtime::enable_automations),
            defaulted_field("auto_snooze_timeout_minutes", &Runtime::auto_snooze_timeout_minutes));
    }
};

// The list replies' memory figures rest on this: no padding beyond a few bytes.
static_assert(sizeof(Runtime) <= 7 * sizeof(std::string) + 5 * sizeof(OptionalText) + 16);

// Three required strings; lookups match an environment by its title through the reply to a titled
// query.
struct Environment {
    std::string uuid;
    std::string id;
    std::string title;

    static constexpr std::string_view record_name = "Environment";
    static constexpr auto fields() {
        return std::make_tuple(field("uuid", &Environment::uuid), field("id", &Environment::id),
                               field("title", &Environment::title));
    }
};

struct Project {
    std::string uuid;
    std::string id;
    std::string title;
    // Path may be absent, while repository_uuid is a required string.
    OptionalText path;
    std::string repository_uuid;

    static constexpr std::string_view record_name = "Project";
    static constexpr auto fields() {
        return std::make_tuple(field("uuid", &Project::uuid), field("id", &Project::id),
                               field("title", &Project::title), field("path", &Project::path),
                               field("repository_uuid", &Project::repository_uuid));
    }
};

struct Flow {
    std::string name;

    static constexpr std::string_view record_name = "Flow";
    static constexpr auto fields() { return std::make_tuple(field("name", &Flow::name)); }
};

struct FlowRun {
    std::string name;
    std::string flow;
    std::string build_uuid;
    std::string runtime_uuid;
    std::string status;
    std::string created_at;
    // The error is kept as raw JSON text; PrettyJsonWriter prints such text with each object's
    // keys sorted and a repeated key reduced to its last value.
    std::optional<RawJson> error;  // never null when present

    static constexpr std::string_view record_name = "FlowRun";
    static constexpr auto fields() {
        return std::make_tuple(field("name", &FlowRun::name), field("flow", &FlowRun::flow),
                               field("build_uuid", &FlowRun::build_uuid),
                               field("runtime_uuid", &FlowRun::runtime_uuid), field("status", &FlowRun::status),
                               field("created_at", &FlowRun::created_at), field("error", &FlowRun::error));
    }
};

struct FlowRunList {
    std::vector<FlowRun> items;
    // Read with defaulted_field and left false when the member is not filled from the reply.
    bool truncated = false;

    static constexpr std::string_view record_name = "FlowRunList";
    static constexpr auto fields() {
        return std::make_tuple(field("items", &FlowRunList::items),
                               defaulted_field("truncated", &FlowRunList::truncated));
    }
};

struct FlowRunTrigger {
    std::string event_uuid;
    std::string event_type;

    static constexpr std::string_view record_name = "FlowRunTrigger";
    static constexpr auto fields() {
        return std::make_tuple(field("event_uuid", &FlowRunTrigger::event_uuid),
                               field("event_type", &FlowRunTrigger::event_type));
    }
};

// Request records.

struct RuntimeFilters {
    // All three filters are optional strings; any of them may be left unset.
    std::optional<std::string> title;
    std::optional<std::string> project;
    std::optional<std::string> environment;
};

struct RuntimeListQuery {
    std::optional<std::string> id;
    std::optional<std::string> title;
    // An optional RuntimeKind, so a query may leave the kind unset.
    std::optional<RuntimeKind> kind;
    std::optional<std::string> project;
    std::optional<std::string> environment;
};

// The five plain strings are the fields create() sets; the optional members are assigned after it
// and are sent only when set.
struct RuntimeCreate {
    std::string title;
    std::string environment;
    std::string project;
    std::string profile;
    std::string git_branch;
    std::optional<std::string> git_branch_base;
    std::optional<std::string> size;
    std::optional<std::uint32_t> storage_size;
    std::optional<bool> enable_automations;
    std::optional<std::uint32_t> auto_snooze_timeout_minutes;

    static RuntimeCreate create(std::string title, std::string environment, std::string project,
                              std::string profile, std::string git_branch);
    Json to_body() const;
};

// Only the members that are set reach the body, so a partial update names just what changes.
struct RuntimeUpdate {
    std::optional<std::string> title;
    std::optional<std::string> git_branch;
    std::optional<std::string> git_branch_base;
    std::optional<std::string> profile;
    std::optional<std::string> size;
    std::optional<std::uint32_t> storage_size;
    std::optional<bool> enable_automations;
    std::optional<std::uint32_t> auto_snooze_timeout_minutes;

    Json to_body() const;
};

struct FlowRunFilters {
    std::optional<std::string> status;
    std::optional<std::string> flow;
    std::optional<std::string> since;
    std::optional<std::string> until;
    // Paging values are 64-bit, against the 32-bit sizes and timeouts of the runtime records.
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};

}  // namespace elvora
