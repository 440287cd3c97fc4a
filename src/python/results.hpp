#pragma once
// Results as Python objects. Records go through their one declared-order
// writer (to_output), so a dict has exactly the keys, order and absent-value
// rules of every other output; free-form JSON keeps its objects sorted by key.
// Every function needs the interpreter lock.

#include "python/python.hpp"

#include "core/error.hpp"
#include "core/record_io.hpp"

namespace elvora::python {

// null None, booleans bool, integers int, other numbers float, strings str
// (invalid UTF-8 replaced), arrays list, objects dict in the value's order.
// A failure raises through serialize_error_to_py and returns nullptr.
PyObject* to_python(const OrderedJson& value);

template <class T>
PyObject* result_to_python(const Result<T>& result) {
    return to_python(to_output(result.value()));
}

// Operations without a value return None.
inline PyObject* result_to_python(const Status&) { Py_RETURN_NONE; }

}  // namespace elvora::python
