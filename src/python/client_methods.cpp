/*
 * Builds the method table of the Python Client class, each entry pointing at a C++ function that
 * runs its whole body under guarded, so a thrown C++ exception becomes a Python exception. Methods
 * that differ only in the ElvoraClient member they call share a template instantiated with the
 * method's name and a member pointer; the rest are written out one by one. When a runtime, model,
 * thread or conversation must be resolved first, that happens inside the same call_client lambda,
 * and a failed step ends the lambda with that failure as its Result instead of raising.
 */
#include "python/client_methods.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/client.hpp"
#include "python/arguments.hpp"
#include "python/exceptions.hpp"
#include "python/released_call.hpp"

// Each method: bind and convert its keyword arguments with the lock held,
// run its client operations in one released call, build the result. Nothing
// is sent when an argument is refused.

namespace elvora::python {

namespace {

using OptText = std::optional<std::string>;
using Count32 = std::optional<std::uint32_t>;
using Count64 = std::optional<std::uint64_t>;

// The workspace, deployment or uuid that names a runtime, when any is given.
bool names_runtime(const OptText& workspace, const OptText& deployment, const OptText& uuid) {
    // Presence alone counts, not content, and one present value is enough; callers then hand all
    // three to resolve_runtime_target.
    return workspace.has_value() || deployment.has_value() || uuid.has_value();
}

// -- families of methods that differ only in their operation

template <const char* Name, auto Operation>
PyObject* list_runtimes(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Name must be a char array with linkage, such as the k-constants near the end, because a
    // string literal cannot be a template argument; Operation is a pointer to an ElvoraClient
    // member that takes the filters.
    return guarded([&]() -> PyObject* {
        // Static constexpr, so the list is built once for all calls; entries are in the same order
        // as the variables parse_keywords fills.
        static constexpr Param params[] = {{"title"}, {"project"}, {"environment"}};
        RuntimeFilters filters;
        // parse_keywords returns false on a refused argument, and returning nullptr lets its
        // pending exception reach the caller.
        if (!parse_keywords(Name, params, args, kwargs, filters.title, filters.project, filters.environment)) {
            return nullptr;
        }
        // The member is called through the pointer fixed at instantiation, e.g.
        // list_runtimes<kListWorkspaces, &ElvoraClient::list_workspaces> calls
        // c.list_workspaces(filters).
        return call_client(self, [&](const ElvoraClient& c) { return (c.*Operation)(filters); });
    });
}

// A runtime named by title, or by uuid when one is given.
template <const char* Name, auto Operation>
PyObject* by_title(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // The true flag marks title as required, matching the docstrings where uuid alone has a
        // default; get_workspace(title="a") passes an empty uuid, and get_workspace(title="a",
        // uuid="u") passes both.
        static constexpr Param params[] = {{"title", true}, {"uuid"}};
        std::string title;
        OptText uuid;
        if (!parse_keywords(Name, params, args, kwargs, title, uuid)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) { return (c.*Operation)(title, uuid); });
    });
}

// Same shape as by_title without a uuid, used for get_environment and get_project.
template <const char* Name, auto Operation>
PyObject* by_title_only(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr Param params[] = {{"title", true}};
        std::string title;
        if (!parse_keywords(Name, params, args, kwargs, title)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) { return (c.*Operation)(title); });
    });
}

// Takes no Name because nothing is parsed; its entries use METH_NOARGS, so CPython refuses any
// argument itself and the second parameter is always null.
template <auto Operation>
PyObject* without_arguments(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        return call_client(self, [&](const ElvoraClient& c) { return (c.*Operation)(); });
    });
}

// -- workspaces and deployments

PyObject* create_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // The first five keywords are required and the other four are optional; only the last
        // differs from create_deployment, auto_snooze_timeout_minutes here against
        // enable_automations there.
        static constexpr Param params[] = {{"title", true},   {"environment", true}, {"project", true},
                                           {"profile", true}, {"git_branch", true},  {"git_branch_base"},
                                           {"size"},          {"storage_size"},      {"auto_snooze_timeout_minutes"}};
        RuntimeCreate create;
        if (!parse_keywords("create_workspace", params, args, kwargs, create.title, create.environment,
                            create.project, create.profile, create.git_branch, create.git_branch_base, create.size,
                            create.storage_size, create.auto_snooze_timeout_minutes)) {
            return nullptr;
        }
        // RuntimeCreate is shared with create_deployment; the fields this method has no keyword
        // for, such as enable_automations, keep whatever value a default-built RuntimeCreate gives
        // them.
        return call_client(self, [&](const ElvoraClient& c) { return c.create_workspace(create); });
    });
}

PyObject* update_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // new_title fills update.title, while title only names the runtime to change; e.g.
        // update_workspace(title="old", new_title="new") looks up "old" and sends "new" as its
        // title.
        static constexpr Param params[] = {{"title", true}, {"uuid"}, {"new_title"},    {"git_branch"},
                                           {"git_branch_base"}, {"profile"}, {"size"}, {"storage_size"},
                                           {"auto_snooze_timeout_minutes"}};
        std::string title;
        OptText uuid;
        RuntimeUpdate update;  // an update without fields is still sent
        if (!parse_keywords("update_workspace", params, args, kwargs, title, uuid, update.title, update.git_branch,
                            update.git_branch_base, update.profile, update.size, update.storage_size,
                            update.auto_snooze_timeout_minutes)) {
            return nullptr;
        }
        // title and uuid pick the target in the same way as by_title does.
        return call_client(self, [&](const ElvoraClient& c) { return c.update_workspace(title, uuid, update); });
    });
}

PyObject* create_deployment(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Same layout as create_workspace, with enable_automations in the last place.
        static constexpr Param params[] = {{"title", true},   {"environment", true}, {"project", true},
                                           {"profile", true}, {"git_branch", true},  {"git_branch_base"},
                                           {"size"},          {"storage_size"},      {"enable_automations"}};
        RuntimeCreate create;
        if (!parse_keywords("create_deployment", params, args, kwargs, create.title, create.environment,
                            create.project, create.profile, create.git_branch, create.git_branch_base, create.size,
                            create.storage_size, create.enable_automations)) {
            return nullptr;
        }
        // The same RuntimeCreate type as create_workspace, here with auto_snooze_timeout_minutes
        // left as default-built.
        return call_client(self, [&](const ElvoraClient& c) { return c.create_deployment(create); });
    });
}

PyObject* update_deployment(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Same keyword layout as update_workspace except the last, enable_automations instead of
        // auto_snooze_timeout_minutes.
        static constexpr Param params[] = {{"title", true}, {"uuid"}, {"new_title"},    {"git_branch"},
                                           {"git_branch_base"}, {"profile"}, {"size"}, {"storage_size"},
                                           {"enable_automations"}};
        std::string title;
        OptText uuid;
        RuntimeUpdate update;
        if (!parse_keywords("update_deployment", params, args, kwargs, title, uuid, update.title, update.git_branch,
                            update.git_branch_base, update.profile, update.size, update.storage_size,
                            update.enable_automations)) {
            return nullptr;
        }
        return call_client(self, [&](const ElvoraClient& c) { return c.update_deployment(title, uuid, update); });
    });
}

// -- profiles

PyObject* list_profiles(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Three keywords name a runtime and two a project branch; which combinations are valid is
        // decided inside the released call, not by parse_keywords.
        static constexpr Param params[] = {{"workspace"}, {"deployment"}, {"uuid"}, {"project"}, {"branch"}};
        OptText workspace, deployment, uuid, project, branch;
        if (!parse_keywords("list_profiles", params, args, kwargs, workspace, deployment, uuid, project, branch)) {
            return nullptr;
        }
        // The lambda returns failures as its Result instead of raising, so every check stays
        // inside one released call.
        return call_client(self, [&](const ElvoraClient& c) -> Result<std::vector<std::string>> {
            OptText runtime;
            // The runtime is resolved before the other checks, so a name that fails to resolve is
            // reported even when project was also given without branch.
            if (names_runtime(workspace, deployment, uuid)) {
                auto resolved = c.resolve_runtime_target(workspace, deployment, uuid);
                // Passes the resolution failure on as this lambda's result.
                if (!resolved) return std::move(resolved).take_failure();
                runtime = std::move(resolved.value());
            }
            // Refused when project is given without branch; branch without project fails only at
            // the next check, when no runtime is named either.
            if (project && !branch) {
                return fail(errors::MissingField{"list_profiles", "branch (required with project)"});
            }
            // At least one source is needed; list_profiles(workspace="w") passes a runtime and no
            // project, list_profiles(project="p", branch="b") passes no runtime, and both may be
            // given together.
            if (!runtime && !project) {
                return fail(errors::MissingField{"list_profiles", "workspace, deployment, uuid, or project"});
            }
            return c.list_profiles(runtime, project, branch);
        });
    });
}

// -- flows and flow runs

PyObject* list_flows(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // All three keywords are optional, but resolve_runtime_target is called in every case, so
        // giving none of them is for it to accept or refuse.
        static constexpr Param params[] = {{"workspace"}, {"deployment"}, {"uuid"}};
        OptText workspace, deployment, uuid;
        if (!parse_keywords("list_flows", params, args, kwargs, workspace, deployment, uuid)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) -> Result<std::vector<Flow>> {
            auto runtime = c.resolve_runtime_target(workspace, deployment, uuid);
            if (!runtime) return std::move(runtime).take_failure();
            return c.list_flows(runtime.value());
        });
    });
}

PyObject* run_flow(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // flow is the only required keyword; spec and resume are passed on after the runtime is
        // resolved.
        static constexpr Param params[] = {{"flow", true}, {"workspace"}, {"deployment"},
                                           {"uuid"},       {"spec"},      {"resume"}};
        std::string flow;
        OptText workspace, deployment, uuid;
        // spec is kept as the raw object in spec_object.object and converted below, not by
        // parse_keywords.
        KeptArg spec_object;
        // Stays false when resume is not passed, matching resume=False in the signature.
        bool resume = false;
        if (!parse_keywords("run_flow", params, args, kwargs, flow, workspace, deployment, uuid, spec_object,
                            resume)) {
            return nullptr;
        }
        // Any value with a JSON form goes out unchanged; its own conversion
        // errors are raised as they are, without the argument name.
        std::optional<Json> spec;
        // A missing spec (null) and spec=None both leave spec empty, so the client cannot tell
        // them apart.
        if (spec_object.object != nullptr && spec_object.object != Py_None) {
            Json value;
            // Runs with the lock held because it reads a Python object; a failure returns here,
            // before call_client is reached.
            if (!to_json(spec_object.object, value)) return nullptr;
            spec = std::move(value);
        }
        return call_client(self, [&](const ElvoraClient& c) -> Result<FlowRunTrigger> {
            auto runtime = c.resolve_runtime_target(workspace, deployment, uuid);
            if (!runtime) return std::move(runtime).take_failure();
            // spec is moved into the call and not used after it.
            return c.run_flow(runtime.value(), flow, std::move(spec), resume);
        });
    });
}

PyObject* list_flow_runs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // The first three keywords pick the runtime; the other six fill FlowRunFilters in the same
        // order.
        static constexpr Param params[] = {{"workspace"}, {"deployment"}, {"uuid"},   {"status"}, {"flow"},
                                           {"since"},     {"until"},      {"offset"}, {"limit"}};
        OptText workspace, deployment, uuid;
        FlowRunFilters filters;
        if (!parse_keywords("list_flow_runs", params, args, kwargs, workspace, deployment, uuid, filters.status,
                            filters.flow, filters.since, filters.until, filters.offset, filters.limit)) {
            return nullptr;
        }
        return call_client(self, [&](const ElvoraClient& c) -> Result<FlowRunList> {
            auto runtime = c.resolve_runtime_target(workspace, deployment, uuid);
            if (!runtime) return std::move(runtime).take_failure();
            // The whole filters object is passed on; which of its fields were left unset is for
            // list_flow_runs to handle.
            return c.list_flow_runs(runtime.value(), filters);
        });
    });
}

PyObject* get_flow_run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // name is required; the runtime keywords are optional and go to resolve_runtime_target
        // together.
        static constexpr Param params[] = {{"name", true}, {"workspace"}, {"deployment"}, {"uuid"}};
        std::string name;
        OptText workspace, deployment, uuid;
        if (!parse_keywords("get_flow_run", params, args, kwargs, name, workspace, deployment, uuid)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) -> Result<FlowRun> {
            auto runtime = c.resolve_runtime_target(workspace, deployment, uuid);
            if (!runtime) return std::move(runtime).take_failure();
            return c.get_flow_run(runtime.value(), name);
        });
    });
}

// -- the assistant

PyObject* list_conversations(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr Param params[] = {{"offset"}, {"limit"}};
        ConversationFilters filters;  // never a title here
        // Only offset and limit come from the caller; the rest of filters stays default-built.
        if (!parse_keywords("list_conversations", params, args, kwargs, filters.offset, filters.limit)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) { return c.list_conversations(filters); });
    });
}

PyObject* get_conversation(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Both keywords are optional at parse time; the rule that one must be given is checked
        // inside the call.
        static constexpr Param params[] = {{"title"}, {"id"}};
        OptText title, id;
        if (!parse_keywords("get_conversation", params, args, kwargs, title, id)) return nullptr;
        return call_client(self, [&](const ElvoraClient& c) -> Result<Conversation> {
            if (id) return c.get_conversation(*id);  // the title is not looked at
            // With neither keyword the lambda fails before calling the client at all.
            if (!title) return fail(errors::MissingField{"get_conversation", "title or id"});
            // A title takes two client calls, resolve_conversation_id and then get_conversation
            // with the id it finds, while id="c1" needs only the second.
            auto resolved = c.resolve_conversation_id(*title);
            if (!resolved) return std::move(resolved).take_failure();
            return c.get_conversation(resolved.value());
        });
    });
}

// Builds one chat request by resolving runtime, model and thread in turn; the first failure ends
// the lambda, so the later steps and the chat call are skipped.
PyObject* ivra(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr Param params[] = {{"prompt", true}, {"workspace"},    {"deployment"}, {"uuid"},
                                           {"thread_id"},    {"conversation"}, {"model"},      {"provider"}};
        std::string prompt;
        OptText workspace, deployment, uuid, thread_id, conversation, model, provider;
        if (!parse_keywords("ivra", params, args, kwargs, prompt, workspace, deployment, uuid, thread_id,
                            conversation, model, provider)) {
            return nullptr;
        }
        return call_client(self, [&](const ElvoraClient& c) -> Result<IvraChatResponse> {
            IvraChatRequest request;
            // The prompt is copied in, so request holds its own string apart from the parsed
            // argument.
            request.prompt = prompt;
            if (names_runtime(workspace, deployment, uuid)) {  // otherwise the turn has no runtime
                auto runtime = c.resolve_runtime_target(workspace, deployment, uuid);
                if (!runtime) return std::move(runtime).take_failure();
                request.runtime_uuid = std::move(runtime.value());
            }
            // provider and model are passed whether or not they were given, and resolve_ivra_model
            // decides what an absent pair becomes.
            auto model_id = c.resolve_ivra_model(provider, model);
            if (!model_id) return std::move(model_id).take_failure();
            request.model = std::move(model_id.value());
            // conversation and thread_id are likewise both handed to resolve_thread_id, which
            // returns the thread the request carries.
            auto thread = c.resolve_thread_id(conversation, thread_id);
            if (!thread) return std::move(thread).take_failure();
            request.thread_id = std::move(thread.value());
            // Reached only after all three resolutions have succeeded.
            return c.ivra(request);
        });
    });
}

// -- the table

constexpr char kListWorkspaces[] = "list_workspaces";
// Each constant holds the Python name of the method it is passed for, and must have static storage
// and linkage to serve as a Name template argument.
constexpr char kGetWorkspace[] = "get_workspace";
constexpr char kPauseWorkspace[] = "pause_workspace";
constexpr char kResumeWorkspace[] = "resume_workspace";
constexpr char kDeleteWorkspace[] = "delete_workspace";
constexpr char kListDeployments[] = "list_deployments";
constexpr char kGetDeployment[] = "get_deployment";
constexpr char kPauseDeploymentAutomations[] = "pause_deployment_automations";
constexpr char kResumeDeploymentAutomations[] = "resume_deployment_automations";
constexpr char kDeleteDeployment[] = "delete_deployment";
// Only the methods built from templates with a Name parameter get a constant; the written-out
// methods pass their name as a literal.
constexpr char kGetEnvironment[] = "get_environment";
constexpr char kGetProject[] = "get_project";

// A direct cast keeps the table constant data: a helper function would make
// the compiler fill it in a static constructor at load time.
#define as_cfunction(...) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(__VA_ARGS__))

// METH_KEYWORDS is valid only together with METH_VARARGS; functions flagged so get a positional
// tuple and a keyword dict, which CPython passes as null when no keywords are given.
constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

}  // namespace

// Functions of every arity are stored as PyCFunction through as_cfunction, and CPython calls each
// with the arguments its flags state. A docstring starting with a signature line ended by "--\n\n"
// becomes the method's __text_signature__, which inspect.signature reads.
PyMethodDef client_method_table[] = {
    {"list_workspaces", as_cfunction(list_runtimes<kListWorkspaces, &ElvoraClient::list_workspaces>), kKeywords,
     "list_workspaces($self, *, title=None, project=None, environment=None)\n--\n\n"},
    {"get_workspace", as_cfunction(by_title<kGetWorkspace, &ElvoraClient::get_workspace>), kKeywords,
     "get_workspace($self, *, title, uuid=None)\n--\n\n"},
    {"pause_workspace", as_cfunction(by_title<kPauseWorkspace, &ElvoraClient::pause_workspace>), kKeywords,
     "pause_workspace($self, *, title, uuid=None)\n--\n\n"},
    {"resume_workspace", as_cfunction(by_title<kResumeWorkspace, &ElvoraClient::resume_workspace>), kKeywords,
     "resume_workspace($self, *, title, uuid=None)\n--\n\n"},
    {"create_workspace", as_cfunction(create_workspace), kKeywords,
     "create_workspace($self, *, title, environment, project, profile, git_branch, git_branch_base=None, "
     "size=None, storage_size=None, auto_snooze_timeout_minutes=None)\n--\n\n"},
    {"update_workspace", as_cfunction(update_workspace), kKeywords,
     "update_workspace($self, *, title, uuid=None, new_title=None, git_branch=None, git_branch_base=None, "
     "profile=None, size=None, storage_size=None, auto_snooze_timeout_minutes=None)\n--\n\n"},
    {"delete_workspace", as_cfunction(by_title<kDeleteWorkspace, &ElvoraClient::delete_workspace>), kKeywords,
     "delete_workspace($self, *, title, uuid=None)\n--\n\n"},
    {"list_deployments", as_cfunction(list_runtimes<kListDeployments, &ElvoraClient::list_deployments>),
     kKeywords, "list_deployments($self, *, title=None, project=None, environment=None)\n--\n\n"},
    {"get_deployment", as_cfunction(by_title<kGetDeployment, &ElvoraClient::get_deployment>), kKeywords,
     "get_deployment($self, *, title, uuid=None)\n--\n\n"},
    {"create_deployment", as_cfunction(create_deployment), kKeywords,
     "create_deployment($self, *, title, environment, project, profile, git_branch, git_branch_base=None, "
     "size=None, storage_size=None, enable_automations=None)\n--\n\n"},
    {"update_deployment", as_cfunction(update_deployment), kKeywords,
     "update_deployment($self, *, title, uuid=None, new_title=None, git_branch=None, git_branch_base=None, "
     "profile=None, size=None, storage_size=None, enable_automations=None)\n--\n\n"},
    {"pause_deployment_automations",
     as_cfunction(by_title<kPauseDeploymentAutomations, &ElvoraClient::pause_deployment_automations>), kKeywords,
     "pause_deployment_automations($self, *, title, uuid=None)\n--\n\n"},
    {"resume_deployment_automations",
     as_cfunction(by_title<kResumeDeploymentAutomations, &ElvoraClient::resume_deployment_automations>), kKeywords,
     "resume_deployment_automations($self, *, title, uuid=None)\n--\n\n"},
    {"delete_deployment", as_cfunction(by_title<kDeleteDeployment, &ElvoraClient::delete_deployment>), kKeywords,
     "delete_deployment($self, *, title, uuid=None)\n--\n\n"},
    {"list_environments", as_cfunction(without_arguments<&ElvoraClient::list_environments>), METH_NOARGS,
     "list_environments($self)\n--\n\n"},
    {"get_environment", as_cfunction(by_title_only<kGetEnvironment, &ElvoraClient::get_environment>), kKeywords,
     "get_environment($self, *, title)\n--\n\n"},
    {"list_projects", as_cfunction(without_arguments<&ElvoraClient::list_projects>), METH_NOARGS,
     "list_projects($self)\n--\n\n"},
    {"get_project", as_cfunction(by_title_only<kGetProject, &ElvoraClient::get_project>), kKeywords,
     "get_project($self, *, title)\n--\n\n"},
    {"list_profiles", as_cfunction(list_profiles), kKeywords,
     "list_profiles($self, *, workspace=None, deployment=None, uuid=None, project=None, branch=None)\n--\n\n"},
    {"list_flows", as_cfunction(list_flows), kKeywords,
     "list_flows($self, *, workspace=None, deployment=None, uuid=None)\n--\n\n"},
    {"run_flow", as_cfunction(run_flow), kKeywords,
     "run_flow($self, *, flow, workspace=None, deployment=None, uuid=None, spec=None, resume=False)\n--\n\n"},
    {"list_flow_runs", as_cfunction(list_flow_runs), kKeywords,
     "list_flow_runs($self, *, workspace=None, deployment=None, uuid=None, status=None, flow=None, since=None, "
     "until=None, offset=None, limit=None)\n--\n\n"},
    {"get_flow_run", as_cfunction(get_flow_run), kKeywords,
     "get_flow_run($self, *, name, workspace=None, deployment=None, uuid=None)\n--\n\n"},
    {"list_conversations", as_cfunction(list_conversations), kKeywords,
     "list_conversations($self, *, offset=None, limit=None)\n--\n\n"},
    {"get_conversation", as_cfunction(get_conversation), kKeywords,
     "get_conversation($self, *, title=None, id=None)\n--\n\n"},
    {"list_ivra_providers", as_cfunction(without_arguments<&ElvoraClient::list_ivra_providers>), METH_NOARGS,
     "list_ivra_providers($self)\n--\n\n"},
    {"ivra", as_cfunction(ivra), kKeywords,
     "ivra($self, *, prompt, workspace=None, deployment=None, uuid=None, thread_id=None, conversation=None, "
     "model=None, provider=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef as_cfunction

}  // namespace elvora::python
