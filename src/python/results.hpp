#pragma once
// Results as Python objects. Records are written field by field from their
// one declared field table, so a dict has exactly the keys, order and
// absent-value rules of every other output; free-form JSON is converted
// straight from its compact text, its objects sorted by key.
// Every function needs the interpreter lock.

#include "python/python.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/raw_json.hpp"
#include "core/record_io.hpp"
#include "python/exceptions.hpp"
#include "python/py_object.hpp"

namespace elvora::python {

// null None, booleans bool, integers int, other numbers float, strings str
// (invalid UTF-8 replaced), arrays list, objects dict in the value's order.
// A failure raises through serialize_error_to_py and returns nullptr.
PyObject* to_python(const OrderedJson& value);

// The same for a free-form value, whose objects come out sorted by the bytes
// of their keys, a repeated key keeping its last value.
PyObject* to_python(const RawJson& value);

namespace detail {

// Each returns a new reference, or nullptr with the exception set. All are
// declared before the templates that call them.
PyObject* convert_value(const OrderedJson& value);
PyObject* convert_value(const Json& value);
PyObject* convert_value(const RawJson& value);
inline PyObject* convert_value(const std::string& text) { return new_str(text); }
inline PyObject* convert_value(const OptionalText& text) {
    if (!text) Py_RETURN_NONE;
    return new_str(*text);
}
inline PyObject* convert_value(bool flag) { return PyBool_FromLong(flag ? 1 : 0); }
inline PyObject* convert_value(std::uint32_t number) { return PyLong_FromUnsignedLong(number); }
inline PyObject* convert_value(std::uint64_t number) { return PyLong_FromUnsignedLongLong(number); }

// Enumerations (a runtime's kind, a stream status) by their text.
template <class T>
    requires requires(const T& value) {
        { to_text(value) } -> std::convertible_to<std::string_view>;
    }
PyObject* convert_value(const T& value) {
    return new_str(to_text(value));
}

template <class T>
PyObject* convert_value(const std::optional<T>& value);
template <class T>
PyObject* convert_value(const std::vector<T>& values);
template <ApiRecord R>
PyObject* convert_value(const R& record);

template <class T>
PyObject* convert_value(const std::optional<T>& value) {
    if (!value) Py_RETURN_NONE;
    return convert_value(*value);
}

template <class T>
PyObject* convert_value(const std::vector<T>& values) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& value : values) {
        PyObject* converted = convert_value(value);
        if (converted == nullptr) return nullptr;  // the list releases the items made so far
        PyList_SetItem(list.get(), i++, converted);  // steals the reference
    }
    return list.release();
}

template <ApiRecord R>
PyObject* convert_value(const R& record) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    static constexpr auto fields = R::fields();
    bool ok = true;
    elvora::detail::for_each_field(fields, [&](const auto& f, std::size_t) {
        if (!ok || (f.omit_if_absent && !is_present(record.*(f.member)))) return;
        PyRef key(new_str(f.name));
        PyRef value(key ? convert_value(record.*(f.member)) : nullptr);
        ok = value && PyDict_SetItem(dict.get(), key.get(), value.get()) == 0;
    });
    return ok ? dict.release() : nullptr;
}

}  // namespace detail

template <class T>
PyObject* result_to_python(const Result<T>& result) {
    PyObject* converted = detail::convert_value(result.value());
    if (converted == nullptr) return serialize_error_to_py();
    return converted;
}

// Operations without a value return None.
inline PyObject* result_to_python(const Status&) { Py_RETURN_NONE; }

}  // namespace elvora::python
