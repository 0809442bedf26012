// Import records: one per imported name of a top-level `import` or `from ... import`.
#pragma once

#include "analysis/summary.hpp"
#include "core/build.hpp"

#include <string_view>

namespace vyr {

// Writes one record per alias of an "Import" or "ImportFrom" statement into `imports`, each
// tallied in `counts`.
void record_import(PyObject* stmt, Dict& imports, ImportCounts& counts);

// Writes is_typing, [framework], is_stdlib, [typing_category] for `key` into `record`, and
// tallies them in `counts`.
void classify_import(std::string_view key, Dict& record, ImportCounts& counts);

}  // namespace vyr
