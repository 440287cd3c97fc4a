/*
 * Turns failures into pending Python exceptions: the client's Error kinds become built-in
 * exception types, pending errors from building a result are rewrapped, and C++ exceptions are
 * caught and raised in Python. Each function that raises returns nullptr, so callers can return
 * its result directly.
 */
#include "python/exceptions.hpp"

#include <new>
#include <string>

#include "python/py_object.hpp"

namespace elvora::python {

PyObject* exception_type(const Error& error) {
    // Configuration and key problems and an ambiguous title become ValueError, and failures to
    // send a request or read its response become ConnectionError.
    switch (error.kind()) {
        case ErrorKind::MissingConfig:
        case ErrorKind::InvalidServiceAccountKeyEncoding:
        case ErrorKind::InvalidServiceAccountKeyLength:
        case ErrorKind::InvalidEd25519SeedLength:
        case ErrorKind::AmbiguousTitle:
            return PyExc_ValueError;
        case ErrorKind::RequestFailed:
        case ErrorKind::ResponseReadFailed:
            return PyExc_ConnectionError;
        case ErrorKind::NotFound:
            return PyExc_LookupError;
        case ErrorKind::ApiError: {
            // Only the status decides; the server's text is never looked at.
            const auto status = error.as<errors::ApiError>()->status;
            // E.g. an ApiError with status 403 raises PermissionError, 404 raises LookupError just
            // like NotFound, and 500 raises RuntimeError.
            if (status == 401 || status == 403) return PyExc_PermissionError;
            if (status == 404) return PyExc_LookupError;
            return PyExc_RuntimeError;
        }
        default:
            return PyExc_RuntimeError;
    }
}

PyObject* to_py_err(const Error& error) {
    // If the message cannot be built, the exception from that failure stays pending in place of
    // the mapped one.
    PyRef message(new_str(error.message()));
    if (message) PyErr_SetObject(exception_type(error), message.get());
    return nullptr;
}

PyObject* serialize_error_to_py() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError) || PyErr_ExceptionMatches(PyExc_RecursionError)) return nullptr;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes value an instance of type, so the type name and str() below read a real
    // exception.
    PyErr_NormalizeException(&type, &value, &traceback);
    // The PyRef wrappers own the fetched references and release them on every path below.
    PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
    if (owned_value) {
        PyRef name = type_name(owned_value.get());
        // If the type name or str() fails, its own exception stays pending and PyErr_Format is
        // skipped.
        PyRef text(name ? PyObject_Str(owned_value.get()) : nullptr);
        if (text) PyErr_Format(PyExc_RuntimeError, "%U: %U", name.get(), text.get());
    }
    // Covers a fetch that found no value, so this function never returns without an exception set.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "result conversion failed");
    return nullptr;
}

PyObject* raise_cpp_exception(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        // PyErr_NoMemory sets MemoryError and itself returns nullptr.
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyRef message(new_str(e.what()));  // a failure here leaves MemoryError set
        if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    return nullptr;
}

}  // namespace elvora::python
