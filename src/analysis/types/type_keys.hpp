// Interned keys of the TypeAnalysis record.
#pragma once

#include "core/interned.hpp"

#define VYR_TYPE_KEYS(X)                     \
    X(is_generic, "is_generic")              \
    X(is_union, "is_union")                  \
    X(is_optional, "is_optional")            \
    X(is_literal, "is_literal")              \
    X(is_protocol, "is_protocol")            \
    X(is_callable, "is_callable")            \
    X(nesting_depth, "nesting_depth")        \
    X(parameter_count, "parameter_count")    \
    X(union_types, "union_types")            \
    X(base_type, "base_type")                \
    X(type_parameters, "type_parameters")

VYR_DEFINE_NAMES(type_key, VYR_TYPE_KEYS)
