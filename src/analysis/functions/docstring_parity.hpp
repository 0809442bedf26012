// Whether a function's docstring describes what its code has: parameters, a return value and
// raised exceptions.
#pragma once

#include "core/build.hpp"

namespace vyr::functions {

// The docstring_parity record from the record's docstring (any object, or None), its
// parameters dictionary and the body analysis.
Dict docstring_parity(PyObject* docstring, PyObject* parameters, PyObject* body_analysis);

// The same from the two body facts it reads: whether the body returns explicitly, and its
// `exceptions` dictionary.
Dict docstring_parity(PyObject* docstring, PyObject* parameters, bool returns_explicitly, PyObject* exceptions);

}  // namespace vyr::functions
