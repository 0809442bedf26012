// The body analysis of one function or method: one walk over its statements and
// expressions, returning the twenty-key BodyAnalysis dictionary ("exceptions" ... "sloc").
#pragma once

#include "core/build.hpp"

#include <string_view>

namespace vyr::body {

Dict analyze_body(PyObject* function_node, std::string_view function_name);

}  // namespace vyr::body
