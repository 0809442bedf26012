// The project around a target file: its root, its top levels, its configuration files,
// packages and test layout (the project structure), and where the file sits in it (the file
// import facts). Only the local file system is read; nothing here raises or throws a
// file-system error: every failure takes a fallback (an absent root, a shorter list, a
// missing key).
#pragma once

#include "system/json_value.hpp"
#include "jobs/paths.hpp"

#include <optional>
#include <string>

namespace vyr::jobs {

// The nearest directory above the file (at most ten are examined) that holds a root marker
// and looks like a Python project; the working directory when the search meets a virtual
// environment, build or system folder or runs out of levels, if that looks like one.
// Absent when the file does not exist, at the file-system root, or when the root's path has
// no UTF-8 form.
std::optional<std::string> find_project_root(const std::string& file_path);

// `dir` holds Python files (directly or among the first entries of a subfolder), is not a
// virtual environment, and holds a project indicator or Python files of its own.
bool looks_like_python_project(const fs::path& dir);

// {root_path, structure, important_files, python_modules, import_paths, python_import_info,
// [dependencies]}; null when the file has no project root.
json::Value build_project_structure(const std::string& file_path,
                                    const std::optional<std::string>& dependency_content,
                                    const std::optional<std::string>& dependency_filename);

// {is_test_file, [project_root], [file_package_path, suggested_import_prefix]}.
json::Value file_import_info(const std::string& file_path);

}  // namespace vyr::jobs
