// How sophisticated and how sound a function's annotations are.
#pragma once

#include "core/build.hpp"

namespace vyr::functions {

// The type_summary record from the return annotation's type analysis (null or None when the
// function has no return annotation) and the parameters dictionary.
Dict type_summary(PyObject* return_type_analysis, PyObject* parameters);

}  // namespace vyr::functions
