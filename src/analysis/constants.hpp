// Module constants: every plain or annotated assignment to a bare name directly in the
// module body becomes one record in the document's `constants` dictionary, keyed by name.
#pragma once

#include "core/build.hpp"

namespace vyr {

// `NAME = value` (also `a = b = value`); targets that are not bare names are skipped.
void record_assignment(PyObject* stmt, Dict& constants);

// `NAME: annotation` and `NAME: annotation = value`.
void record_annotated_assignment(PyObject* stmt, Dict& constants);

}  // namespace vyr
