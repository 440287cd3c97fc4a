// Environments, projects and profiles: read-only lookups.

#include "core/client.hpp"
#include "core/title_lookup.hpp"
#include "core/url.hpp"

namespace elvora {
namespace {

// Builds the path with a query string carrying only the title; the title goes through
// push_query_param and query_string, so its encoding in the URL is theirs, not a raw append.
std::string titled(const char* path, std::string_view title) {
    QueryList list;
    push_query_param(list, "title", title);
    return path + query_string(list);
}

// The one record of that kind with exactly this title.
template <class R>
Result<R> single_titled(const ElvoraClient& client, const char* path, std::string_view kind, std::string_view title) {
    // A failed request's failure is returned unchanged; a successful reply, which may hold no
    // record or several, is handed whole to single_match together with the kind and title.
    auto found = client.request<std::vector<R>>("GET", titled(path, title));
    if (!found) return std::move(found).take_failure();
    return single_match(std::move(found.value()), kind, title);
}

}  // namespace

// No filter: the reply holds every environment the server returns in one list.
Result<std::vector<Environment>> ElvoraClient::list_environments() const {
    return request<std::vector<Environment>>("GET", "/api/v1/environments");
}

Result<Environment> ElvoraClient::get_environment(std::string_view title) const {
    return single_titled<Environment>(*this, "/api/v1/environments", "environment", title);
}

Result<std::vector<Project>> ElvoraClient::list_projects() const {
    return request<std::vector<Project>>("GET", "/api/v1/projects");
}

Result<Project> ElvoraClient::get_project(std::string_view title) const {
    return single_titled<Project>(*this, "/api/v1/projects", "project", title);
}

// Each filter goes to push_query_param as the optional it is, in the order runtime_uuid, project,
// branch; the reply is read as a list of plain strings, not as records.
Result<std::vector<std::string>> ElvoraClient::list_profiles(const std::optional<std::string>& runtime_uuid,
                                                             const std::optional<std::string>& project,
                                                             const std::optional<std::string>& branch) const {
    QueryList list;
    push_query_param(list, "runtime_uuid", runtime_uuid);
    push_query_param(list, "project", project);
    push_query_param(list, "branch", branch);
    return request<std::vector<std::string>>("GET", "/api/v1/profiles" + query_string(list));
}

}  // namespace elvora
