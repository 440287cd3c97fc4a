#pragma once
// One client call with the interpreter lock released: other Python threads
// run meanwhile, and nothing here touches a Python object until the lock is
// back. The outcome becomes a Python result or a built-in exception.

#include "python/python.hpp"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/client.hpp"
#include "python/client_type.hpp"
#include "python/exceptions.hpp"
#include "python/results.hpp"

namespace elvora::python {

// Saves the thread state on construction and restores it on destruction, so
// the lock is back on every path out of the scope.
class LockReleased {
public:
    LockReleased() : state_(PyEval_SaveThread()) {}
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;
    ~LockReleased() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// `operation(const ElvoraClient&)` returns a Result<T> or Status. `self` is
// the Client receiver, which the method call keeps alive; the client itself
// is safe to use from several threads at once.
template <class Operation>
PyObject* call_client(PyObject* self, Operation&& operation) {
    const ElvoraClient& client = *reinterpret_cast<ClientObject*>(self)->client;
    using Outcome = std::invoke_result_t<Operation&, const ElvoraClient&>;
    std::optional<Outcome> outcome;
    std::exception_ptr thrown;
    {
        LockReleased released;
        try {
            outcome.emplace(operation(client));
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    if (thrown) return raise_cpp_exception(thrown);
    if (!outcome->ok()) return to_py_err(outcome->error());
    return result_to_python(*outcome);
}

}  // namespace elvora::python
