// The import lines a generated test file must start with, as a document for the test-writing
// service: the application imports, the test-framework imports, the assembled import block
// and the sentences that tell the service to copy them unchanged.
#pragma once

#include "system/json_value.hpp"

#include <string>

namespace vyr::jobs {

// {exact_imports, test_framework_imports, target_module, target_method, import_template,
// instructions} from the import context of the same file and method. Runs the file analysis
// to learn whether the method belongs to a class; an analysis that raises only changes the
// import of the target. Throws PyErrorSet (TypeError) when the analysis returns something
// other than a dict, a class key is not text, or a membership test fails.
json::Value build_import_instructions(const json::Value& context, const std::string& file_path,
                                      const std::string& method);

}  // namespace vyr::jobs
