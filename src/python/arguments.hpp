#pragma once
// Argument binding and conversion of the keyword-only methods: Python
// objects in, the client library's values out. Every function needs the
// interpreter lock and returns false with a Python exception set on failure.

#include "python/python.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/record_io.hpp"

namespace elvora::python {

struct Param {
    const char* name;
    bool required = false;
};

// Binds keyword-only arguments: values[i] becomes the (borrowed) object given
// for params[i], or nullptr when it was not given. Positional arguments,
// unknown keywords and missing required ones raise TypeError naming `function`.
bool bind_keywords(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                   PyObject** values);

// The argument kinds. `value` is nullptr when the argument was not given;
// None counts as not given for every optional kind.
bool convert_arg(PyObject* value, const char* name, std::string& out);                  // text (required)
bool convert_arg(PyObject* value, const char* name, std::optional<std::string>& out);   // optional text
bool convert_arg(PyObject* value, const char* name, bool& out);                         // flag, keeps its default
bool convert_arg(PyObject* value, const char* name, std::optional<bool>& out);          // optional flag
bool convert_arg(PyObject* value, const char* name, std::optional<std::uint32_t>& out); // count32
bool convert_arg(PyObject* value, const char* name, std::optional<std::uint64_t>& out); // count64

// A value whose conversion the method does itself, later (run_flow's spec).
struct KeptArg {
    PyObject* object = nullptr;  // borrowed; nullptr or None when absent
};
inline bool convert_arg(PyObject* value, const char*, KeptArg& out) {
    out.object = value;
    return true;
}

// Binds, then converts in declared order; the first failure stops it.
template <std::size_t N, class... Out>
bool parse_keywords(const char* function, const Param (&params)[N], PyObject* args, PyObject* kwargs, Out&... out) {
    static_assert(sizeof...(Out) == N, "one output per parameter");
    PyObject* values[N] = {};
    if (!bind_keywords(function, params, args, kwargs, values)) return false;
    std::size_t i = 0;
    return ((convert_arg(values[i], params[i].name, out) && (++i, true)) && ...);
}

// The JSON form of any Python value that has one: mappings with str keys,
// lists, tuples, sets and other sequences, str, int within the 64-bit
// ranges, finite float, bool and None. Nesting is bounded by the
// interpreter's recursion limit, so a container holding itself raises
// RecursionError.
bool to_json(PyObject* value, Json& out);

}  // namespace elvora::python
