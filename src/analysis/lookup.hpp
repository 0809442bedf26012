// The three small entry points beside the full analysis: one function or method by name,
// the function and method names of a file, and the number of test functions in a file.
#pragma once

#include "core/ref.hpp"

namespace vyr {

// {metadata, method_metadata: {type, [class_name], data}, success} or {error, success}.
Ref analyze_specific_method(PyObject* file_path, PyObject* method_name);

// The full analysis of a file, checked to be a dict.
Ref file_document(PyObject* file_path);

// The lookup of analyze_specific_method over a file's finished `document`.
Ref method_lookup(PyObject* document, PyObject* file_path, PyObject* method_name);

// Names of the top-level functions and of the methods directly in top-level classes.
Ref get_method_names(PyObject* file_path);

// Functions named "test_..." reachable through `body` lists from the module.
Ref count_test_methods(PyObject* file_path);

}  // namespace vyr
