// The test import context of a method: where its file sits in the project, what the file
// imports (each import resolved to an absolute module and classed as project-local, standard
// library or external), and the import statements that the names in the method's signature
// and calls need.
#pragma once

#include "system/json_value.hpp"

#include <string>

namespace vyr::jobs {

// {project_root, file_package_path, method_required_imports, local_modules, external_modules,
// stdlib_modules, file_imports}. Never raises: a file that cannot be read counts as empty, and
// one that does not parse (or whose syntax tree cannot be read) gives the document with empty
// lists and no imports. Only an interruption (KeyboardInterrupt, SystemExit: not an Exception)
// keeps unwinding, as PyErrorSet.
json::Value build_import_context(const std::string& file_path, const std::string& method);

// The dotted path under which a test imports the file's module: its place below the context
// root, without ".py", without a trailing "__init__", and without the "src" of a src layout.
// Empty when nothing of the path remains (the "__init__.py" of the root itself).
std::string module_import_path(const std::string& file_path);

}  // namespace vyr::jobs
