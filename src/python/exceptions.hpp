#pragma once
// How failures reach Python: the client's errors as built-in exceptions,
// failures met while building results, and C++ exceptions, which must never
// unwind into the interpreter.

#include "python/python.hpp"

#include <exception>

#include "core/error.hpp"

namespace elvora::python {

// The built-in exception type that stands for this error.
PyObject* exception_type(const Error& error);

// Raises the error's display text as the only argument of its exception
// type; returns nullptr so that callers can `return to_py_err(...)`.
PyObject* to_py_err(const Error& error);

// Replaces the pending exception, raised while a result was being built, by
// RuntimeError("<type name>: <message>"). MemoryError and RecursionError are
// left as they are: they tell the caller about the interpreter, not the data.
PyObject* serialize_error_to_py();

// std::bad_alloc becomes MemoryError; any other C++ exception RuntimeError
// with its message.
PyObject* raise_cpp_exception(const std::exception_ptr& thrown);

// Runs `body` (which returns a new reference or nullptr with an exception
// set) so that no C++ exception leaves it.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return raise_cpp_exception(std::current_exception());
    }
}

}  // namespace elvora::python
