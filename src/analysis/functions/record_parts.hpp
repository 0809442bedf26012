// Pieces shared by the function, method, parameter and attribute records.
#pragma once

#include "core/build.hpp"


namespace vyr::functions {

// The record of an attribute assigned `value` by the statement `stmt`: name, value (the
// literal value), type (the inferred type), type_analysis, the five shape tests and the
// statement's line_number.
Dict attribute_record(PyObject* name, PyObject* value, PyObject* stmt);

}  // namespace vyr::functions
