#include "python/client_type.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "core/secret.hpp"
#include "python/arguments.hpp"
#include "python/client_methods.hpp"
#include "python/exceptions.hpp"
#include "python/py_object.hpp"

namespace elvora::python {

namespace {

ClientObject* as_client(PyObject* self) { return reinterpret_cast<ClientObject*>(self); }

// Whatever is left of a key text in this frame is overwritten on every path.
struct WipedOnExit {
    std::optional<std::string>& text;
    ~WipedOnExit() {
        if (text) wipe_memory(text->data(), text->capacity());
    }
};

// Client(*, service_account_id=None, service_account_key=None, instance_api_url=None).
// Keeps the lock throughout: it reads the environment and builds the client
// but sends nothing.
PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr Param params[] = {{"service_account_id"}, {"service_account_key"}, {"instance_api_url"}};
        std::optional<std::string> id, key, url;
        WipedOnExit wipe_key{key};
        if (!parse_keywords("Client", params, args, kwargs, id, key, url)) return nullptr;
        auto config = Config::with_overrides(std::move(id), std::move(key), std::move(url));
        if (!config) return to_py_err(config.error());
        auto client = ElvoraClient::create(std::move(config.value()));
        if (!client) return to_py_err(client.error());

        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        if (self == nullptr) return nullptr;
        as_client(self)->client = client.value().release();
        return self;
    });
}

void client_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_client(self)->client;  // overwrites the key bytes
    as_client(self)->client = nullptr;
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// The URL and identifier as stored, never the key.
PyObject* client_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const ElvoraClient& client = *as_client(self)->client;
        return new_str("Client(instance_api_url='" + client.instance_api_url() + "', service_account_id='" +
                       client.service_account_id() + "')");
    });
}

PyType_Slot client_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(client_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(client_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(client_repr)},
    {Py_tp_doc, const_cast<char*>(
                    "Client(*, service_account_id=None, service_account_key=None, instance_api_url=None)\n--\n\n")},
    {Py_tp_methods, client_method_table},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed. No dictionary
// offset: instances take no attributes.
PyType_Spec client_spec = {
    "elvora_tools.core.Client",
    sizeof(ClientObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    client_slots,
};

}  // namespace

PyObject* client_type() {
    static PyObject* type = nullptr;  // created under the interpreter lock, kept for the process
    if (type == nullptr) {
        type = PyType_FromSpec(&client_spec);
        if (type == nullptr) return nullptr;
    }
    Py_INCREF(type);
    return type;
}

}  // namespace elvora::python
