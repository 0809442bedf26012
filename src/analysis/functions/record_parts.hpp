// Pieces shared by the function, method, parameter and attribute records.
#pragma once

#include "core/build.hpp"

#include <array>
#include <string_view>

namespace vyr::functions {

// The keys under which the five shape tests of a type string are written, in this order:
// generic, union, literal, protocol, callable.
using ShapeKeys = std::array<PyObject* const*, 5>;

// The shape keys of parameter entries and attribute records.
const ShapeKeys& plain_shape_keys() noexcept;

// Writes the five shape tests of `type` under `keys`, in order.
void write_shape_tests(Dict& record, std::string_view type, const ShapeKeys& keys);

// The record of an attribute assigned `value` by the statement `stmt`: name, value (the
// literal value), type (the inferred type), type_analysis, the five shape tests and the
// statement's line_number.
Dict attribute_record(PyObject* name, PyObject* value, PyObject* stmt);

}  // namespace vyr::functions
