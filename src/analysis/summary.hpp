// The module summary: counts over the import and constant records, two truncated
// percentages and two scores.
#pragma once

#include "core/build.hpp"

namespace vyr {

Dict module_summary(PyObject* imports, PyObject* constants);

}  // namespace vyr
