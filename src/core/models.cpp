/*
 * Reads RuntimeKind from JSON and gives its text, and builds the request bodies for creating and
 * updating a runtime. read_value accepts a bare string or a one-member object whose value is null,
 * and fills err with a message and a position for anything else. Both to_body methods build a Json
 * object with the API's key names; a required field is always written, while an optional one is
 * written only when set, so an unset field is left out rather than sent as null.
 */
#include "core/models.hpp"

namespace elvora {

// RuntimeKind has two values, so anything other than Workspace is "deployment".
std::string_view to_text(RuntimeKind kind) {
    return kind == RuntimeKind::Workspace ? "workspace" : "deployment";
}

// Examples: "deployment" and {"deployment": null} both give Deployment; {"deployment": 1} fails
// with a type error on the value; a number, an empty object or a two-member object fails with a
// type error on the whole node.
bool read_value(const json::View& node, RuntimeKind& out, ReadError& err) {
    using Kind = json::Node::Kind;
    // `where` is only worked out for an error: it scans the text before it.
    auto from_name = [&](const std::string& name, auto where) {
        if (name == "workspace") { out = RuntimeKind::Workspace; return true; }
        if (name == "deployment") { out = RuntimeKind::Deployment; return true; }
        // The position comes from where(): the string's end for a bare string, the key's end for
        // the object form.
        err = ReadError{"unknown variant `" + name + "`, expected `workspace` or `deployment`", where()};
        return false;
    };
    const Kind kind = node.kind();
    if (kind == Kind::String) return from_name(node.string(), [&] { return node.end(); });
    // The externally tagged form of a unit variant: {"deployment": null}.
    if (kind == Kind::Object && node.members().size() == 1) {
        const auto members = node.members();
        const auto first = members.begin();
        const auto& member = *first;
        // The object's single key is matched against the same two names as a bare string.
        if (!from_name(member.key, [&] { return member.key_end(); })) return false;
        if (member.value.kind() != Kind::Null) {
            err = type_error(member.value, "unit variant");
            return false;
        }
        return true;
    }
    // Reached by arrays, numbers, booleans, null and objects without exactly one member.
    err = type_error(node, "enum RuntimeKind");
    return false;
}

// Sets the five fields a creation always sends; the optional ones stay unset until the caller
// assigns them.
RuntimeCreate RuntimeCreate::create(std::string title, std::string environment, std::string project,
                                  std::string profile, std::string git_branch) {
    RuntimeCreate create;
    create.title = std::move(title);
    create.environment = std::move(environment);
    create.project = std::move(project);
    create.profile = std::move(profile);
    create.git_branch = std::move(git_branch);
    return create;
}

// Three members go out under other keys: profile as "profile_name", git_branch as
// "working_git_branch", git_branch_base as "base_git_branch". The five required strings are
// written even when empty.
Json RuntimeCreate::to_body() const {
    Json body = Json::object();
    body["title"] = title;
    body["environment"] = environment;
    body["project"] = project;
    body["profile_name"] = profile;
    body["working_git_branch"] = git_branch;
    if (git_branch_base) body["base_git_branch"] = *git_branch_base;
    if (size) body["size"] = *size;
    if (storage_size) body["storage_size"] = *storage_size;
    if (enable_automations) body["enable_automations"] = *enable_automations;
    if (auto_snooze_timeout_minutes) body["auto_snooze_timeout_minutes"] = *auto_snooze_timeout_minutes;
    return body;
}

// Every field is optional here, so an update with nothing set gives the body {}.
Json RuntimeUpdate::to_body() const {
    Json body = Json::object();
    if (title) body["title"] = *title;
    if (git_branch) body["working_git_branch"] = *git_branch;
    if (git_branch_base) body["base_git_branch"] = *git_branch_base;
    if (profile) body["profile_name"] = *profile;
    if (size) body["size"] = *size;
    if (storage_size) body["storage_size"] = *storage_size;
    if (enable_automations) body["enable_automations"] = *enable_automations;
    if (auto_snooze_timeout_minutes) body["auto_snooze_timeout_minutes"] = *auto_snooze_timeout_minutes;
    return body;
}

}  // namespace elvora
