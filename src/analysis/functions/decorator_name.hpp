// The name of a decorator: the final identifier of its expression.
#pragma once

#include "core/ref.hpp"

#include <string>

namespace vyr::functions {

// Name -> its id; Attribute -> its attr alone; Call -> the name of its func; any other kind
// K -> "<K>". The result never contains a dot.
std::string decorator_name(PyObject* expr);

}  // namespace vyr::functions
