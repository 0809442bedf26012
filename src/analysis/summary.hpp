// The module summary: counts over the import and constant records, two truncated
// percentages and two scores.
#pragma once

#include "core/build.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// The import facts the summary counts, tallied as the records are written.
struct ImportCounts {
    std::int32_t total = 0;  // records written
    std::int32_t typing = 0;
    std::int32_t stdlib = 0;
    std::int32_t framework = 0;
    std::vector<std::string> frameworks;  // distinct, sorted

    void add(bool is_typing, bool is_stdlib, std::string_view framework_name);
};

// The constant facts the summary counts, tallied as the records are written.
struct ConstantCounts {
    std::int32_t total = 0;  // records written
    std::int32_t annotated = 0;
    std::int32_t mismatches = 0;
    std::int32_t generic = 0;
    std::int32_t unions = 0;
};

// The summary of a module whose records were tallied in `import_tally` and `constant_tally`.
// A tally holds only while every record written is still in its dictionary; when a later
// record replaced an earlier one of the same name, that dictionary is counted again instead.
Dict module_summary(PyObject* imports, PyObject* constants, const ImportCounts& import_tally,
                    const ConstantCounts& constant_tally);

}  // namespace vyr
