// Module constants: every plain or annotated assignment to a bare name directly in the
// module body becomes one record in the document's `constants` dictionary, keyed by name.
#pragma once

#include "analysis/summary.hpp"
#include "core/build.hpp"

namespace vyr {

// `NAME = value` (also `a = b = value`); targets that are not bare names are skipped.
// Each record written is tallied in `counts`.
void record_assignment(PyObject* stmt, Dict& constants, ConstantCounts& counts);

// `NAME: annotation` and `NAME: annotation = value`.
void record_annotated_assignment(PyObject* stmt, Dict& constants, ConstantCounts& counts);

}  // namespace vyr
