// Function and method records.
#pragma once

#include "core/build.hpp"

namespace vyr::functions {

// Builds the FunctionRecord of a module-level FunctionDef/AsyncFunctionDef and stores it in
// `functions` under the function's name.
void analyze_function(PyObject* node, Dict& functions);

// Builds the MethodRecord of a function in a class body and stores it in `methods`; for
// __init__ it also fills `constructor_params` and `instance_attributes`.
void analyze_method(PyObject* node, Dict& methods, Dict& constructor_params, Dict& instance_attributes);

}  // namespace vyr::functions
