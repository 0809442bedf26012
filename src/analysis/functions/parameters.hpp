// The parameters of a function (every kind, with defaults) and of a method (regular ones).
#pragma once

#include "core/build.hpp"

#include <string_view>

namespace vyr::functions {

// The parameters dictionary of a module-level function: positional-only ("pos_" + name),
// regular (the name), keyword-only ("kw_" + name), then the variadic positional ("*" + name)
// and variadic keyword ("**" + name) parameters, with annotations and matched defaults.
Dict analyze_parameters(PyObject* function_node);

// The parameters dictionary of a method: the regular parameters only, keyed by name, without
// a leading "self" or "cls" (which still counts for `position`), and without defaults.
Dict method_parameters(PyObject* function_node);

// A default that makes a fresh mutable object at definition time: a list, dict or set
// display, or a call of the bare names list, dict or set.
bool is_mutable_default(PyObject* expr);

// The type keys of an annotated positional parameter: type_analysis, is_optional, base_type
// (optional types only), the five shape tests, type_nesting_depth and type_parameter_count,
// written into an entry shaped with them (is_optional already true for an optional type).
void write_parameter_type_keys(Dict& entry, std::string_view type);

}  // namespace vyr::functions
