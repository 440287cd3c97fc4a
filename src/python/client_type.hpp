#pragma once
// The class elvora_tools.core.Client: one ElvoraClient per instance.

#include "python/python.hpp"

#include "core/client.hpp"

namespace elvora::python {

struct ClientObject {
    PyObject_HEAD
    // Set once by the constructor and never changed; owned, released (and its
    // key wiped) when the instance is destroyed.
    ElvoraClient* client;
};

// The class object, created on first use and kept for the process; a new
// reference, or nullptr with the exception set.
PyObject* client_type();

}  // namespace elvora::python
