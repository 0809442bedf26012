// Class records: one per class statement directly in the module body.
#pragma once

#include "core/access.hpp"
#include "core/build.hpp"

#include <string>

namespace vyr::classes {

// Raises TypeError unless `obj` is a str. Names are checked, not converted: a name holding a
// lone surrogate (valid str, no UTF-8 form) is stored as it is.
inline void require_str(PyObject* obj) {
    if (obj == nullptr || !PyUnicode_Check(obj)) text_of(obj);  // text_of raises the TypeError
}

// Builds the ClassRecord of a ClassDef and stores it in `classes` under the class name.
void analyze_class(PyObject* node, Dict& classes);

// Name -> id; Attribute -> base_name(value) + "." + attr; any other kind K -> "<K>".
std::string base_name(PyObject* expr);

// The summaries computed from a finished record (and, for the patterns, the class node).
Dict class_type_summary(PyObject* record);
Dict design_patterns(PyObject* node);
Dict quality_metrics(PyObject* record);
Dict anti_patterns(PyObject* node);

}  // namespace vyr::classes
