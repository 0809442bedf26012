// Import records: one per imported name of a top-level `import` or `from ... import`.
#pragma once

#include "core/build.hpp"

#include <string_view>

namespace vyr {

// Writes one record per alias of an "Import" or "ImportFrom" statement into `imports`.
void record_import(PyObject* stmt, Dict& imports);

// Writes is_typing, [framework], is_stdlib, [typing_category] for `key` into `record`.
void classify_import(std::string_view key, Dict& record);

}  // namespace vyr
