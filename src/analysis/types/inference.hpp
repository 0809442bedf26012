// Value expressions: their literal value, their inferred type string, and whether an
// annotation's type string accepts an inferred one.
#pragma once

#include "core/ref.hpp"

#include <string>
#include <string_view>

namespace vyr::types {

// A new Python object for a literal expression; None when the expression is not a literal.
Ref literal_value(PyObject* expr);

// The type string inferred from the expression's shape ("unknown" when nothing is known).
std::string infer_type(PyObject* expr);

// "NoneType" gives "None"; every other name is returned unchanged.
std::string_view runtime_type_name(std::string_view name) noexcept;

// Whether annotation type string `a` accepts inferred type string `t`.
bool types_compatible(std::string_view a, std::string_view t);

}  // namespace vyr::types
