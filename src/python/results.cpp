#include "python/results.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "python/exceptions.hpp"
#include "python/py_object.hpp"

namespace elvora::python {

namespace {

PyObject* convert_array(const OrderedJson& value) {
    RecursionGuard guard(" while converting a JSON array");
    if (!guard.entered()) return nullptr;
    PyRef list(PyList_New(static_cast<Py_ssize_t>(value.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : value) {
        PyObject* converted = detail::convert_value(item);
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
    for (const auto& [key, member] : value.items()) {
        PyRef name(new_str(key));
        if (!name) return nullptr;
        PyRef converted(detail::convert_value(member));
        if (!converted) return nullptr;
        if (PyDict_SetItem(dict.get(), name.get(), converted.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* convert_view(const json::View& value);

PyObject* convert_view_array(const json::View& value) {
    RecursionGuard guard(" while converting a JSON array");
    if (!guard.entered()) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const json::View& item : value.items()) {
        PyRef converted(convert_view(item));
        if (!converted || PyList_Append(list.get(), converted.get()) < 0) return nullptr;
    }
    return list.release();
}

// The members are sorted once, stably, so that of a repeated key the last
// one in the text is the last of its run; inserting them one by one into
// an ordered map instead costs a scan of the map per member.
PyObject* convert_view_object(const json::View& value) {
    RecursionGuard guard(" while converting a JSON object");
    if (!guard.entered()) return nullptr;
    const auto members = value.members();
    std::vector<json::View::Member> sorted(members.begin(), members.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });  // bytewise: char_traits
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1].key == sorted[i].key) continue;
        PyRef name(new_str(sorted[i].key));
        if (!name) return nullptr;
        PyRef converted(convert_view(sorted[i].value));
        if (!converted) return nullptr;
        if (PyDict_SetItem(dict.get(), name.get(), converted.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* convert_view(const json::View& value) {
    switch (value.kind()) {
        case json::Node::Kind::Null: Py_RETURN_NONE;
        case json::Node::Kind::Bool: return PyBool_FromLong(value.boolean() ? 1 : 0);
        case json::Node::Kind::PosInt: return PyLong_FromUnsignedLongLong(value.pos_int());
        case json::Node::Kind::NegInt: return PyLong_FromLongLong(value.neg_int());
        case json::Node::Kind::Float: return PyFloat_FromDouble(value.number());
        case json::Node::Kind::String: return new_str(value.string());
        case json::Node::Kind::Array: return convert_view_array(value);
        case json::Node::Kind::Object: return convert_view_object(value);
    }
    Py_RETURN_NONE;
}

}  // namespace

namespace detail {

PyObject* convert_value(const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::boolean: return PyBool_FromLong(value.get<bool>() ? 1 : 0);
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

// A Json object is a map sorted by key already.
PyObject* convert_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return PyBool_FromLong(value.get<bool>() ? 1 : 0);
        case Json::value_t::number_unsigned: return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
        case Json::value_t::number_integer: return PyLong_FromLongLong(value.get<std::int64_t>());
        case Json::value_t::number_float: return PyFloat_FromDouble(value.get<double>());
        case Json::value_t::string: return new_str(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            RecursionGuard guard(" while converting a JSON array");
            if (!guard.entered()) return nullptr;
            return convert_value(value.get_ref<const Json::array_t&>());
        }
        case Json::value_t::object: {
            RecursionGuard guard(" while converting a JSON object");
            if (!guard.entered()) return nullptr;
            PyRef dict(PyDict_New());
            if (!dict) return nullptr;
            for (const auto& [key, member] : value.items()) {
                PyRef name(new_str(key));
                PyRef converted(name ? convert_value(member) : nullptr);
                if (!converted || PyDict_SetItem(dict.get(), name.get(), converted.get()) < 0) return nullptr;
            }
            return dict.release();
        }
        default: Py_RETURN_NONE;
    }
}

PyObject* convert_value(const RawJson& value) { return convert_view(value.view()); }

}  // namespace detail

PyObject* to_python(const OrderedJson& value) {
    PyObject* converted = detail::convert_value(value);
    if (converted == nullptr) return serialize_error_to_py();
    return converted;
}

PyObject* to_python(const RawJson& value) {
    PyObject* converted = detail::convert_value(value);
    if (converted == nullptr) return serialize_error_to_py();
    return converted;
}

}  // namespace elvora::python
