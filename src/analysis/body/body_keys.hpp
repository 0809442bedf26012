// Interned keys and fixed values of the body analysis: the twenty BodyAnalysis keys, the keys
// of their nested dictionaries and records, and the texts the walkers write as values.
#pragma once

#include "core/interned.hpp"

// Each entry pairs the C++ identifier with the key text it stands for. The first twenty follow the
// order of kFieldsToYield and then kFieldsAfterYield, which is the key order of the record. The
// record keys near the end are shared by the per-item records of calls, I/O operations, large
// literals and comprehensions; line_number, for instance, appears in each of them. Identifiers
// that would clash with C++ keywords or other names take a trailing underscore in the text list
// below.
#define VYR_BODY_KEYS(X)                                              \
    /* the BodyAnalysis, in order */                                  \
    X(exceptions, "exceptions")                                       \
    X(control_flow, "control_flow")                                   \
    X(comprehensions, "comprehensions")                               \
    X(context_managers, "context_managers")                           \
    X(has_yield, "has_yield")                                         \
    X(returns, "returns")                                             \
    X(async_info, "async_info")                                       \
    X(complexity, "complexity")                                       \
    X(pattern_matching, "pattern_matching")                           \
    X(loop_traits, "loop_traits")                                     \
    X(function_calls, "function_calls")                               \
    X(walrus_count, "walrus_count")                                   \
    X(state_effects, "state_effects")                                 \
    X(local_variables, "local_variables")                             \
    X(literals, "literals")                                           \
    X(safety_smells, "safety_smells")                                 \
    X(type_checks, "type_checks")                                     \
    X(logging_calls, "logging_calls")                                 \
    X(has_recursion, "has_recursion")                                 \
    X(sloc, "sloc")                                                   \
    /* nested dictionaries */                                         \
    X(num_returns, "num_returns")                                     \
    X(num_returns_with_value, "num_returns_with_value")               \
    X(num_returns_without_value, "num_returns_without_value")         \
    X(has_explicit_return, "has_explicit_return")                     \
    X(may_return_none_implicitly, "may_return_none_implicitly")       \
    X(await_count, "await_count")                                     \
    X(has_async_for, "has_async_for")                                 \
    X(has_async_with, "has_async_with")                               \
    X(cyclomatic, "cyclomatic")                                       \
    X(max_nesting, "max_nesting")                                     \
    X(has_match, "has_match")                                         \
    X(match_count, "match_count")                                     \
    X(has_for_else, "has_for_else")                                   \
    X(has_while_else, "has_while_else")                               \
    X(has_break, "has_break")                                         \
    X(has_continue, "has_continue")                                   \
    X(has_global, "has_global")                                       \
    X(has_nonlocal, "has_nonlocal")                                   \
    X(self_mutations, "self_mutations")                               \
    X(has_fstring, "has_fstring")                                     \
    X(large_literals, "large_literals")                               \
    X(has_eval, "has_eval")                                           \
    X(has_exec, "has_exec")                                           \
    X(has_subprocess, "has_subprocess")                               \
    X(io_operations, "io_operations")                                 \
    X(isinstance_count, "isinstance_count")                           \
    X(assert_count, "assert_count")                                   \
    X(typing_cast_count, "typing_cast_count")                         \
    /* exceptions and control_flow entries with fixed names */        \
    X(has_try_else, "has_try_else")                                   \
    X(has_finally, "has_finally")                                     \
    X(catches_all, "catches_all")                                     \
    X(has_reraise, "has_reraise")                                     \
    X(has_chained_exception, "has_chained_exception")                 \
    X(has_if, "has_if")                                               \
    X(has_for, "has_for")                                             \
    X(has_while, "has_while")                                         \
    /* records */                                                     \
    X(type, "type")                                                   \
    X(line_number, "line_number")                                     \
    X(attribute, "attribute")                                         \
    X(name, "name")                                                   \
    X(inferred_return_type, "inferred_return_type")                   \
    X(is_generic_call, "is_generic_call")                             \
    X(is_higher_order, "is_higher_order")                             \
    X(is_type_check, "is_type_check")                                 \
    X(is_subprocess, "is_subprocess")                                 \
    X(is_logging, "is_logging")                                       \
    X(is_type_cast, "is_type_cast")                                   \
    X(is_recursive, "is_recursive")                                   \
    X(is_io_operation, "is_io_operation")                             \
    X(is_type_constructor, "is_type_constructor")                     \
    X(constructs_type, "constructs_type")                             \
    X(operation, "operation")                                         \
    X(size, "size")                                                   \
    X(value, "value")                                                 \
    X(if_clauses, "if_clauses")                                       \
    X(has_if_clause, "has_if_clause")                                 \
    X(nesting_depth, "nesting_depth")

// Texts written as values.
#define VYR_BODY_TEXTS(X)              \
    X(assigned, "assigned")            \
    X(global, "global")                \
    X(nonlocal, "nonlocal")            \
    X(Unknown, "Unknown")              \
    X(unknown, "unknown")              \
    X(string, "string")                \
    X(list_comp, "list")               \
    X(dict_comp, "dict")               \
    X(set_comp, "set")                 \
    X(generator, "generator")          \
    /* builtin constructor names */    \
    X(int_, "int")                     \
    X(float_, "float")                 \
    X(str_, "str")                     \
    X(bool_, "bool")                   \
    X(tuple_, "tuple")                 \
    X(bytes_, "bytes")                 \
    X(frozenset_, "frozenset")         \
    /* class attribute read by the yield scan */ \
    X(dunder_fields, "_fields")

// Each list becomes a namespace of PyObject* names, used both by value (bare_call_type compares a
// result against body_text::unknown) and by address in the Field tables. body_text's list_comp,
// dict_comp and set_comp texts also serve as the inferred types of bare calls to list, dict and
// set.
VYR_DEFINE_NAMES(body_key, VYR_BODY_KEYS)
VYR_DEFINE_NAMES(body_text, VYR_BODY_TEXTS)
