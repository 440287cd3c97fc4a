#pragma once
// Owning references to Python objects, and str objects made from the
// client's texts. Every function here needs the interpreter lock.

#include "python/python.hpp"

#include <string_view>
#include <utility>

namespace elvora::python {

// Owns one strong reference; releases it when destroyed.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) : object_(owned) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// A str from UTF-8 text; bytes that are not valid UTF-8 become U+FFFD, so
// text from the server can never fail a conversion.
inline PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Keeps Py_EnterRecursiveCall and Py_LeaveRecursiveCall paired around the
// conversion of one nested container.
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) : entered_(Py_EnterRecursiveCall(where) == 0) {}
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    // False with RecursionError set when the interpreter's limit is reached.
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// The type name of an object, for messages; nullptr with the exception set.
inline PyRef type_name(PyObject* object) { return PyRef(PyType_GetName(Py_TYPE(object))); }

}  // namespace elvora::python
