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

// Type names that records show again and again (inferred types and the commonest
// annotations), interned once so that a record takes the shared str instead of a new one.
#define VYR_TYPE_NAMES(X)              \
    X(int_, "int")                     \
    X(float_, "float")                 \
    X(str, "str")                      \
    X(bool_, "bool")                   \
    X(bytes, "bytes")                  \
    X(list, "list")                    \
    X(dict, "dict")                    \
    X(tuple, "tuple")                  \
    X(set, "set")                      \
    X(frozenset, "frozenset")          \
    X(complex, "complex")              \
    X(NoneType, "NoneType")            \
    X(None, "None")                    \
    X(Any, "Any")                      \
    X(object, "object")                \
    X(unknown, "unknown")

VYR_DEFINE_NAMES(type_name, VYR_TYPE_NAMES)
