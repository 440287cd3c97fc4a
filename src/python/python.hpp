#pragma once
// The one way this module includes Python.h: the limited C API of 3.11, so
// that a single abi3 file serves every later CPython too.

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
