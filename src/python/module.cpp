// The Python extension module elvora_tools.core, written against the limited
// C API so that one binary serves every CPython from 3.11 on.
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/wiped_words.hpp"
#include "core/secret.hpp"
#include "python/client_type.hpp"
#include "python/mcp_http.hpp"

namespace {

constexpr const char* kVersion = "1.5.0";

// Python keeps its own buffers in front of file descriptors 1 and 2; flushing
// them keeps the order of output written from Python and from C++.
void flush_python_streams() {
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed
        if (stream == nullptr || stream == Py_None) continue;
        PyObject* result = PyObject_CallMethod(stream, "flush", nullptr);
        if (result == nullptr) {
            PyErr_Clear();  // a closed stream must not hide the command's outcome
        } else {
            Py_DECREF(result);
        }
    }
}

void flush_native_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

// Replaces a pending TypeError by one naming the parameter; any other
// exception is left as it is.
void prefix_type_error(const char* parameter) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (text == nullptr) return;  // PyObject_Str's own error stays set
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", parameter, text);
    Py_DECREF(text);
}

PyObject* raise_runtime_error(const std::string& message) {
    // Invalid UTF-8 in a message must not turn into a decoding error instead.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text != nullptr) {
        PyErr_SetObject(PyExc_RuntimeError, text);
        Py_DECREF(text);
    }
    return nullptr;
}

// Raises a TypeError whose `format` names the object's type; always false.
bool type_error_naming(PyObject* object, const char* format) {
    PyObject* name = PyType_GetName(Py_TYPE(object));
    if (name != nullptr) {
        PyErr_Format(PyExc_TypeError, format, name);
        Py_DECREF(name);
    }
    return false;
}

// Words are UTF-8 whatever the locale. Surrogate escapes become the bytes
// they stand for again: a byte of the process's own arguments that was not
// text reaches the command line, which rejects it like any other program.
bool append_word(PyObject* item, std::vector<std::string>& out) {
    if (!PyUnicode_Check(item)) return type_error_naming(item, "'%U' object cannot be converted to 'str'");
    PyObject* bytes = PyUnicode_AsEncodedString(item, "utf-8", "surrogateescape");  // other lone surrogates raise
    if (bytes == nullptr) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    bool ok = PyBytes_AsStringAndSize(bytes, &data, &size) == 0;
    if (ok) {
        try {
            out.emplace_back(data, static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            ok = false;
        }
        // A word may be the key: the only other copy this call made is wiped
        // unless the interpreter shares the object (its cached empty and
        // one-byte objects).
        if (Py_REFCNT(bytes) == 1) elvora::wipe_memory(data, static_cast<std::size_t>(size));
    }
    Py_DECREF(bytes);
    return ok;
}

bool convert_argv(PyObject* argv, std::vector<std::string>& out) {
    if (PyUnicode_Check(argv)) {
        // A lone str is a sequence too; splitting it into characters would
        // silently run a different command.
        PyErr_SetString(PyExc_TypeError, "a str cannot be turned into a list of str");
        return false;
    }
    if (!PySequence_Check(argv)) return type_error_naming(argv, "'%U' object is not a sequence");
    // Room for every word up front: growing would move short words' inline
    // bytes and leave the old copies behind unwiped.
    Py_ssize_t expected = PySequence_Size(argv);
    if (expected < 0) {
        PyErr_Clear();  // iterating tells the real story
    } else {
        try {
            out.reserve(static_cast<std::size_t>(expected));
        } catch (const std::exception&) {
        }
    }
    PyObject* iterator = PyObject_GetIter(argv);
    if (iterator == nullptr) return false;
    bool ok = true;
    while (PyObject* item = PyIter_Next(iterator)) {
        ok = append_word(item, out);
        Py_DECREF(item);
        if (!ok) break;
    }
    Py_DECREF(iterator);
    return ok && !PyErr_Occurred();
}

PyObject* run_cli(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"argv", nullptr};
    PyObject* argv_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:run_cli", const_cast<char**>(keywords), &argv_object)) {
        return nullptr;
    }

    std::vector<std::string> argv;
    elvora::cli::WipedWords wiped(argv);  // also on the error paths below
    if (!convert_argv(argv_object, argv)) {
        prefix_type_error("argv");
        return nullptr;
    }

    flush_python_streams();

    elvora::cli::RunOutcome outcome;
    std::string failure;  // a C++ exception that escaped the command line
    bool escaped = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        outcome = elvora::cli::run(std::move(argv));
    } catch (const std::exception& e) {
        escaped = true;
        failure = e.what();
    } catch (...) {
        escaped = true;
        failure = "unknown C++ exception";
    }
    flush_native_streams();  // may block on a full pipe: done without the lock
    Py_END_ALLOW_THREADS

    if (escaped) return raise_runtime_error(failure);
    if (auto* error = std::get_if<elvora::cli::CliError>(&outcome)) return raise_runtime_error(error->message);
    if (auto* request = std::get_if<elvora::cli::ExitRequest>(&outcome)) {
        // Help, version or a usage error: the whole process ends here, without
        // unwinding Python or running static destructors while other threads
        // may still use what they would tear down.
        flush_python_streams();
        flush_native_streams();
        _exit(request->status);
    }
    Py_RETURN_NONE;
}

PyMethodDef module_functions[] = {
    {"run_cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_cli)), METH_VARARGS | METH_KEYWORDS,
     "run_cli(argv)\n--\n\n"},
    {"run_mcp_http", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(elvora::python::run_mcp_http)),
     METH_VARARGS | METH_KEYWORDS, elvora::python::run_mcp_http_doc},
    {nullptr, nullptr, 0, nullptr},
};

int init_core_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "init_core_module expects a module object");
        return -1;
    }
    PyObject* version = PyUnicode_FromString(kVersion);
    if (version == nullptr) return -1;
    int rc = PyObject_SetAttrString(module, "__version__", version);
    Py_DECREF(version);
    if (rc < 0) return -1;
    PyObject* client = elvora::python::client_type();
    if (client == nullptr) return -1;
    rc = PyObject_SetAttrString(module, "Client", client);
    Py_DECREF(client);
    if (rc < 0) return -1;
    return PyModule_AddFunctions(module, module_functions);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(init_core_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "core",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_core() { return PyModuleDef_Init(&module_definition); }
