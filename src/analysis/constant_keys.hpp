// Interned keys of the constant records.
#pragma once

#include "core/interned.hpp"

// Each X entry pairs an identifier in constant_key with the key text used in the records. type is
// used only by plain records, and the keys from annotation onward only by annotated ones.
#define VYR_CONSTANT_KEYS(X)                                \
    X(name, "name")                                         \
    X(line_number, "line_number")                           \
    X(has_annotation, "has_annotation")                     \
    X(value, "value")                                       \
    X(type, "type")                                         \
    X(type_analysis, "type_analysis")                       \
    /* then the five shape tests: types::plain_shape_keys() */ \
    X(annotation, "annotation")                             \
    X(is_optional, "is_optional")                           \
    X(base_type, "base_type")                               \
    X(type_nesting_depth, "type_nesting_depth")             \
    X(type_parameter_count, "type_parameter_count")         \
    X(inferred_type, "inferred_type")                       \
    X(none_compatible, "none_compatible")                   \
    X(type_compatible, "type_compatible")                   \
    X(type_mismatch_warning, "type_mismatch_warning")       \
    X(inferred_type_analysis, "inferred_type_analysis")

VYR_DEFINE_NAMES(constant_key, VYR_CONSTANT_KEYS)
