// The analysis driver: source text in, module document out.
#pragma once

#include "core/ref.hpp"

#include <optional>
#include <string_view>

namespace vyr {

// Reads `path` and analyses its text; an unreadable file gives {error, success: False}.
Ref analyze_python_file(PyObject* path_object);

// Analyses `code` (a str) under `file_path` (a str, or None for "string").
Ref analyze_python_code(PyObject* code, PyObject* file_path);

// The module document of `code`: metadata, then either the parse error or the four
// collections and the module summary.
Ref analyze_module(PyObject* code, PyObject* file_path);

// The document of `code` (file path None) from `tree`, a tree its parse already gave; for
// test hooks that time the analysis apart from the parse. The tree is left as it is.
Ref analyze_parsed_module(PyObject* code, PyObject* tree);

}  // namespace vyr
