/*
 * Converts an ordered JSON value into Python objects by recursive descent. convert picks the
 * Python type from the JSON kind, and arrays and objects call back into it through convert_array
 * and convert_object, each bounded by the interpreter's recursion limit. On any failure the partly
 * built container is released by its PyRef, and nullptr travels up to to_python, which hands the
 * failure to serialize_error_to_py.
 */
#include "python/results.hpp"

#include <cstdint>
#include <string>

#include "python/exceptions.hpp"
#include "python/py_object.hpp"

namespace elvora::python {

namespace {

// Declared ahead because convert_array and convert_object call it while it also calls them.
PyObject* convert(const OrderedJson& value);

PyObject* convert_array(const OrderedJson& value) {
    RecursionGuard guard(" while converting a JSON array");
    if (!guard.entered()) return nullptr;
    // The list gets its final length at once, so each item is placed by index rather than
    // appended.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(value.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : value) {
        PyObject* converted = convert(item);
        if (converted == nullptr) return nullptr;  // the list releases the items made so far
        PyList_SetItem(list.get(), i++, converted);  // steals the reference
    }
    return list.release();
}

PyObject* convert_object(const OrderedJson& value) {
    RecursionGuard guard(" while converting a JSON object");
    if (!guard.entered()) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    // Members go in the value's own order, and a dict keeps insertion order, so the Python keys
    // match it.
    for (const auto& [key, member] : value.items()) {
        PyRef name(new_str(key));
        if (!name) return nullptr;
        PyRef converted(convert(member));
        if (!converted) return nullptr;
        if (PyDict_SetItem(dict.get(), name.get(), converted.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* convert(const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::boolean: return PyBool_FromLong(value.get<bool>() ? 1 : 0);
        // Unsigned numbers go through unsigned long long, so a value such as 2^63, above the int64
        // range, still comes out exact.
        case OrderedJson::value_t::number_unsigned:
            return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
        case OrderedJson::value_t::number_integer: return PyLong_FromLongLong(value.get<std::int64_t>());
        case OrderedJson::value_t::number_float: return PyFloat_FromDouble(value.get<double>());
        case OrderedJson::value_t::string: return new_str(value.get_ref<const std::string&>());
        case OrderedJson::value_t::array: return convert_array(value);
        case OrderedJson::value_t::object: return convert_object(value);
        default: Py_RETURN_NONE;  // null; the writers make no other kind
    }
}

}  // namespace

PyObject* to_python(const OrderedJson& value) {
    PyObject* converted = convert(value);
    if (converted == nullptr) return serialize_error_to_py();
    return converted;
}

}  // namespace elvora::python
