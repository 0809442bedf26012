// Interned keys of the module document, import records, constant records and the module
// summary.
#pragma once

#include "core/interned.hpp"

// Each entry pairs the identifier used in code with the text of the key written to or read from
// the dictionaries. The text need not be an identifier, as the "No metadata found" entry in
// lookup.cpp shows. Renaming a text changes the output dictionaries. The last four entries are the
// keys count_constants reads from constant records, so their text must match the keys those
// records are written with.
#define VYR_MODULE_KEYS(X)                                         \
    /* the document */                                             \
    X(metadata, "metadata")                                        \
    X(classes, "classes")                                          \
    X(functions, "functions")                                      \
    X(imports, "imports")                                          \
    X(constants, "constants")                                      \
    X(module_summary, "module_summary")                            \
    X(success, "success")                                          \
    X(error, "error")                                              \
    /* metadata */                                                 \
    X(file_path, "file_path")                                      \
    X(code_length, "code_length")                                  \
    X(line_count, "line_count")                                    \
    X(original_code, "original_code")                              \
    X(string, "string")                                            \
    /* import records */                                           \
    X(type, "type")                                                \
    X(import_, "import")                                           \
    X(from_import, "from_import")                                  \
    X(module, "module")                                            \
    X(name, "name")                                                \
    X(line_number, "line_number")                                  \
    X(as, "as")                                                    \
    X(is_typing, "is_typing")                                      \
    X(framework, "framework")                                      \
    X(is_stdlib, "is_stdlib")                                      \
    X(typing_category, "typing_category")                          \
    /* module summary */                                           \
    X(total_imports, "total_imports")                              \
    X(typing_imports, "typing_imports")                            \
    X(stdlib_imports, "stdlib_imports")                            \
    X(framework_imports, "framework_imports")                      \
    X(frameworks_used, "frameworks_used")                          \
    X(framework_list, "framework_list")                            \
    X(total_constants, "total_constants")                          \
    X(annotated_constants, "annotated_constants")                  \
    X(type_mismatches, "type_mismatches")                          \
    X(generic_constants, "generic_constants")                      \
    X(union_constants, "union_constants")                          \
    X(typing_import_percentage, "typing_import_percentage")        \
    X(constant_annotation_percentage, "constant_annotation_percentage") \
    X(module_sophistication_score, "module_sophistication_score") \
    X(module_type_quality_score, "module_type_quality_score")      \
    /* constant records, as read by the summary */                 \
    X(has_annotation, "has_annotation")                            \
    X(type_compatible, "type_compatible")                          \
    X(is_generic, "is_generic")                                    \
    X(is_union, "is_union")

VYR_DEFINE_NAMES(key, VYR_MODULE_KEYS)
