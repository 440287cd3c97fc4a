#pragma once
// The module function run_mcp_http: the MCP server over streamable HTTP,
// served on the calling thread with the interpreter lock released.

#include "python/python.hpp"

namespace elvora::python {

// run_mcp_http(bind_addr, *, service_account_id=None, service_account_key=None,
// instance_api_url=None): returns None once an interrupt has shut the server
// down; raises RuntimeError when it cannot serve (address, bind, runtime).
PyObject* run_mcp_http(PyObject* module, PyObject* args, PyObject* kwargs);

// Its documentation text: the signature line the interpreter reads, then the docstring.
extern const char run_mcp_http_doc[];

}  // namespace elvora::python
