#include "python/mcp_http.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "mcp/runtime.hpp"
#include "mcp/start.hpp"
#include "python/arguments.hpp"
#include "python/exceptions.hpp"
#include "python/py_object.hpp"
#include "python/released_call.hpp"

namespace elvora::python {

const char run_mcp_http_doc[] =
    "run_mcp_http(bind_addr, *, service_account_id=None, service_account_key=None, instance_api_url=None)\n"
    "--\n"
    "\n"
    "Start the MCP HTTP server. Blocks until the server is shut down.\n"
    "\n"
    "Call from a background thread (e.g. `asyncio.to_thread(run_mcp_http, \"127.0.0.1:4201\")`)\n"
    "since it blocks the calling thread.";

namespace {

using Served = BasicResult<void, mcp::ServeError>;

// Everything between argument conversion and the lock coming back: nothing
// here touches a Python object.
struct ServeOutcome {
    std::optional<Served> served;
    std::exception_ptr thrown;  // the runtime could not be made, or a C++ failure escaped
};

ServeOutcome serve_without_lock(Result<Config> config, const std::string& bind) {
    ServeOutcome outcome;
    LockReleased released;
    try {
        mcp::Runtime runtime;  // shut down (threads joined) before the lock is taken back
        outcome.served.emplace(mcp::run_http(runtime, std::move(config), bind));
    } catch (...) {
        outcome.thrown = std::current_exception();
    }
    return outcome;
}

PyObject* raise_runtime_error(const std::string& message) {
    PyRef text(new_str(message));
    if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
    return nullptr;
}

}  // namespace

PyObject* run_mcp_http(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* keywords[] = {"bind_addr", "service_account_id", "service_account_key",
                                         "instance_api_url", nullptr};
        PyObject* bind_object = nullptr;
        PyObject* id_object = nullptr;
        PyObject* key_object = nullptr;
        PyObject* url_object = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOO:run_mcp_http", const_cast<char**>(keywords),
                                         &bind_object, &id_object, &key_object, &url_object)) {
            return nullptr;
        }
        std::string bind;
        std::optional<std::string> service_account_id, service_account_key, instance_api_url;
        if (!convert_arg(bind_object, "bind_addr", bind) ||
            !convert_arg(id_object, "service_account_id", service_account_id) ||
            !convert_arg(key_object, "service_account_key", service_account_key) ||
            !convert_arg(url_object, "instance_api_url", instance_api_url)) {
            return nullptr;
        }
        // Resolved while the lock is held; a failure is the server's to report
        // (every tool call carries it), not an exception here.
        Result<Config> config = Config::with_overrides(std::move(service_account_id), std::move(service_account_key),
                                                       std::move(instance_api_url));

        ServeOutcome outcome = serve_without_lock(std::move(config), bind);
        if (outcome.thrown) return raise_cpp_exception(outcome.thrown);
        if (!*outcome.served) return raise_runtime_error(outcome.served->error().message);
        Py_RETURN_NONE;
    });
}

}  // namespace elvora::python
