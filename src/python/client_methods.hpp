#pragma once
// The 27 methods of Client, in the order the class lists them.

#include "python/python.hpp"

namespace elvora::python {

// The method table, ended by an empty entry.
extern PyMethodDef client_method_table[];

}  // namespace elvora::python
