/*
 * Turns the arguments of keyword-only methods into C++ values, and Python objects into JSON.
 * bind_keywords matches each keyword to its Param slot by name, then a convert_arg overload checks
 * one slot's type and range, with nullptr, and None for optional kinds, meaning absent. to_json
 * picks a converter by the object's kind and recurses through containers under the interpreter's
 * recursion guard. Every failure leaves a Python exception set and returns false, so callers only
 * pass it on.
 */
#include "python/arguments.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "python/py_object.hpp"

namespace elvora::python {

namespace {

// Optional kinds treat an omitted argument and an explicit None alike.
bool is_absent(PyObject* value) { return value == nullptr || value == Py_None; }

// TypeError "argument '<name>': <type> object <what>".
bool refuse(PyObject* value, const char* name, const char* what) {
    // Without a type name no TypeError is formatted here; false is returned either way.
    PyRef type = type_name(value);
    if (type) PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object %s", name, type.get(), what);
    return false;
}

// Replaces a pending TypeError by one naming the parameter.
bool prefix_type_error(const char* name) {
    // Any other pending exception, such as OverflowError, is left as it is.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes the value an exception instance so str() yields its message; e.g. "'list'
    // object cannot be interpreted as an integer" becomes "argument 'size': 'list' object cannot
    // be interpreted as an integer".
    PyErr_NormalizeException(&type, &value, &traceback);
    // These own the fetched references and release them on return; if str() fails, that failure is
    // what stays pending.
    PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
    PyRef text(owned_value ? PyObject_Str(owned_value.get()) : nullptr);
    if (text) PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
    return false;
}

bool utf8_of(PyObject* str, std::string& out) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);  // lone surrogates raise the encoding error
    if (data == nullptr) return false;
    // The UTF-8 buffer belongs to the str object, so it is copied out.
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// An int, or an object with __index__; nullptr with TypeError naming the parameter.
PyRef index_of(PyObject* value, const char* name) {
    // PyNumber_Index takes int subclasses and objects with __index__, so a float such as 2.0 is
    // refused rather than truncated.
    PyRef index(PyNumber_Index(value));
    if (!index) prefix_type_error(name);
    return index;
}

}  // namespace

bool bind_keywords(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                   PyObject** values) {
    // PyTuple_Size gives -1 with an exception set when args is not a tuple, which the next line
    // passes on.
    const Py_ssize_t positional = args != nullptr ? PyTuple_Size(args) : 0;
    if (positional < 0) return false;
    if (positional > 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes 0 positional arguments but %zd %s given", function, positional,
                     positional == 1 ? "was" : "were");
        return false;
    }
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *value = nullptr;
        // PyDict_Next yields borrowed key and value, stored without new references, so values are
        // valid only while kwargs lives.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
                return false;
            }
            std::size_t i = 0;
            while (i < params.size() && PyUnicode_CompareWithASCIIString(key, params[i].name) != 0) ++i;
            if (i == params.size()) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
                return false;
            }
            values[i] = value;
        }
    }
    // Checked only after every keyword, so an unexpected keyword is reported before a missing one.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].required && values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required keyword-only argument: '%s'", function,
                         params[i].name);
            return false;
        }
    }
    return true;
}

bool convert_arg(PyObject* value, const char* name, std::string& out) {
    if (!PyUnicode_Check(value)) return refuse(value, name, "cannot be converted to 'str'");
    return utf8_of(value, out);
}

bool convert_arg(PyObject* value, const char* name, std::optional<std::string>& out) {
    if (is_absent(value)) {
        out.reset();
        return true;
    }
    std::string text;
    if (!convert_arg(value, name, text)) return false;
    out = std::move(text);
    return true;
}

bool convert_arg(PyObject* value, const char* name, bool& out) {
    // An omitted flag keeps the caller's default; None is not absent for this kind and is refused
    // below.
    if (value == nullptr) return true;
    // Only the two bool objects: 1, 0 and other truthy objects are refused so
    // that a wrong argument never silently switches behaviour.
    if (value == Py_True || value == Py_False) {
        out = value == Py_True;
        return true;
    }
    return refuse(value, name, "is not a bool (True or False)");
}

bool convert_arg(PyObject* value, const char* name, std::optional<bool>& out) {
    if (is_absent(value)) {
        out.reset();
        return true;
    }
    bool flag = false;
    if (!convert_arg(value, name, flag)) return false;
    out = flag;
    return true;
}

bool convert_arg(PyObject* value, const char* name, std::optional<std::uint32_t>& out) {
    if (is_absent(value)) {
        out.reset();
        return true;
    }
    PyRef index = index_of(value, name);
    if (!index) return false;
    const long long number = PyLong_AsLongLong(index.get());  // beyond 64 bits: the interpreter's OverflowError
    if (number == -1 && PyErr_Occurred()) return false;
    // E.g. 4294967296 (2^32) and -1 both get this OverflowError.
    if (number < 0 || number > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool convert_arg(PyObject* value, const char* name, std::optional<std::uint64_t>& out) {
    if (is_absent(value)) {
        out.reset();
        return true;
    }
    PyRef index = index_of(value, name);
    if (!index) return false;
    const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());  // negative or too big: OverflowError
    // -1 cast to unsigned is 2^64-1, a legal value; only a pending exception marks the error.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<std::uint64_t>(number);
    return true;
}

// -- spec values

namespace {

bool no_json_form(PyObject* value) {
    PyRef type = type_name(value);
    if (type) PyErr_Format(PyExc_TypeError, "'%U' object has no JSON form", type.get());
    return false;
}

bool integer_to_json(PyObject* value, Json& out) {
    int overflow = 0;
    // overflow becomes 1 above the signed range and -1 below it, with -1 returned and no exception
    // set.
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
        if (number == -1 && PyErr_Occurred()) return false;
        out = static_cast<std::int64_t>(number);
        return true;
    }
    // Values from 2^63 up to 2^64-1 still fit unsigned, e.g. 2^63 becomes an unsigned JSON
    // integer; below the signed range nothing fits.
    if (overflow > 0) {
        const unsigned long long unsigned_number = PyLong_AsUnsignedLongLong(value);
        if (!(unsigned_number == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            out = static_cast<std::uint64_t>(unsigned_number);
            return true;
        }
        // Only an overflow is replaced by the message below; any other error is passed on.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
    }
    // JSON readers commonly keep integers in 64 bits; a larger one would
    // arrive changed, so it is refused rather than sent.
    PyErr_SetString(PyExc_OverflowError, "int out of the 64-bit range has no JSON form");
    return false;
}

bool float_to_json(PyObject* value, Json& out) {
    const double number = PyFloat_AsDouble(value);
    // -1.0 is a real value unless an error is pending.
    if (number == -1.0 && PyErr_Occurred()) return false;
    // NaN and infinities are refused because JSON has no literal for them.
    if (!std::isfinite(number)) {
        PyErr_SetString(PyExc_ValueError, "float NaN or infinity has no JSON form");
        return false;
    }
    out = number;
    return true;
}

bool string_to_json(PyObject* value, Json& out) {
    std::string text;
    if (!utf8_of(value, text)) return false;
    out = std::move(text);
    return true;
}

// Items are taken as a new list of new pairs, so code run by a nested value
// cannot free an item while it is being converted.
bool mapping_to_json(PyObject* value, Json& out) {
    RecursionGuard guard(" while converting a mapping to JSON");
    if (!guard.entered()) return false;
    PyRef items(PyMapping_Items(value));
    if (!items) return false;
    PyRef iterator(PyObject_GetIter(items.get()));
    if (!iterator) return false;
    Json object = Json::object();
    while (PyRef item{PyIter_Next(iterator.get())}) {
        PyObject *key = nullptr, *member = nullptr;
        // Each item must be a pair, or PyArg_ParseTuple raises TypeError; the borrowed key and
        // member stay alive through item.
        if (!PyArg_ParseTuple(item.get(), "OO", &key, &member)) return false;
        if (!PyUnicode_Check(key)) {
            PyRef type = type_name(key);
            if (type) PyErr_Format(PyExc_TypeError, "JSON object keys must be str, not '%U'", type.get());
            return false;
        }
        std::string name;
        if (!utf8_of(key, name)) return false;
        Json member_json;
        if (!to_json(member, member_json)) return false;
        // A repeated key from a non-dict mapping overwrites the earlier member, so the last one
        // wins.
        object[std::move(name)] = std::move(member_json);
    }
    // PyIter_Next returns null both at the end and on error; the pending-exception check tells
    // them apart.
    if (PyErr_Occurred()) return false;
    out = std::move(object);
    return true;
}

bool sequence_to_json(PyObject* value, Json& out) {
    RecursionGuard guard(" while converting a sequence to JSON");
    if (!guard.entered()) return false;
    PyRef iterator(PyObject_GetIter(value));
    if (!iterator) return false;
    Json array = Json::array();
    while (PyRef item{PyIter_Next(iterator.get())}) {
        Json item_json;
        if (!to_json(item.get(), item_json)) return false;
        array.push_back(std::move(item_json));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(array);
    return true;
}

bool is_mapping(PyObject* value) {
    if (PyDict_Check(value)) return true;
    // What dict() itself takes for a mapping: __getitem__ and keys().
    if (!PyMapping_Check(value)) return false;
    // A failed lookup only means not a mapping, so its AttributeError is cleared.
    PyRef keys(PyObject_GetAttrString(value, "keys"));
    if (!keys) {
        PyErr_Clear();
        return false;
    }
    return PyCallable_Check(keys.get()) != 0;
}

}  // namespace

bool to_json(PyObject* value, Json& out) {
    if (value == Py_None) {
        out = nullptr;
        return true;
    }
    // Tested before PyLong_Check because bool is a subclass of int; True would otherwise become 1.
    if (PyBool_Check(value)) {
        out = value == Py_True;
        return true;
    }
    if (PyLong_Check(value)) return integer_to_json(value, out);
    if (PyFloat_Check(value)) return float_to_json(value, out);
    if (PyUnicode_Check(value)) return string_to_json(value, out);
    // Bytes are sequences of ints, so without this test they would become arrays of numbers.
    if (PyBytes_Check(value) || PyByteArray_Check(value)) return no_json_form(value);  // not a list of ints
    // Lists, tuples and sets become arrays before the mapping test; sets give their own iteration
    // order.
    if (PyList_Check(value) || PyTuple_Check(value) || PyAnySet_Check(value)) return sequence_to_json(value, out);
    // Any other object with keys() and __getitem__ becomes a JSON object rather than an array.
    if (is_mapping(value)) return mapping_to_json(value, out);
    // A remaining object with sequence support, such as range, becomes an array.
    if (PySequence_Check(value)) return sequence_to_json(value, out);
    return no_json_form(value);
}

}  // namespace elvora::python
