// The state of one body walk: the accumulators that the statement walker and the expression
// walker fill together, and the entry points of the walkers. One set exists per call of
// analyze_body; both walkers receive it by reference and nothing survives the call.
#pragma once

#include "core/access.hpp"
#include "core/build.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::body {

struct Accumulators {
    explicit Accumulators(std::string_view name) : function_name(name) {}

    // Containers, stored into the result as the very objects.
    Dict exceptions;
    Dict control_flow;
    List comprehensions;
    List context_managers;
    List function_calls;
    List self_mutations;
    Dict local_variables;
    List large_literals;
    List io_operations;
    List logging_calls;

    std::int64_t num_returns = 0;
    std::int64_t num_returns_with_value = 0;
    std::int64_t num_returns_without_value = 0;
    std::int64_t await_count = 0;
    std::int64_t cyclomatic = 1;
    std::int64_t depth = 0;  // nesting of the statement list being walked; never output
    std::int64_t max_nesting = 0;
    std::int64_t match_count = 0;
    std::int64_t walrus_count = 0;
    std::int64_t isinstance_count = 0;
    std::int64_t assert_count = 0;
    std::int64_t typing_cast_count = 0;
    std::int64_t sloc = 0;

    bool has_yield = false;
    bool has_async_for = false;
    bool has_async_with = false;
    bool has_match = false;
    bool has_for_else = false;
    bool has_while_else = false;
    bool has_break = false;
    bool has_continue = false;
    bool has_global = false;
    bool has_nonlocal = false;
    bool has_fstring = false;
    bool has_eval = false;
    bool has_exec = false;
    bool has_subprocess = false;
    bool has_recursion = false;

    // Entries of `exceptions` and `control_flow` whose value is always true are written at
    // their first occurrence only; writing them again would change nothing.
    bool wrote_has_if = false;
    bool wrote_has_for = false;
    bool wrote_has_while = false;
    bool wrote_try_else = false;
    bool wrote_finally = false;
    bool wrote_catches_all = false;
    bool wrote_reraise = false;
    bool wrote_chained = false;

    std::string_view function_name;

    // Scratch space reused across the walk so that building a callee name or a prefixed key
    // allocates only while the buffers grow.
    std::string text;
    std::vector<Ref> chain;
};

// --- statement walker (statements.cpp) ---

// Walks a list of statements at the current depth. Anything but a list is skipped.
void walk_statements(PyObject* statements, Accumulators& acc);

// The name a handler type, raised exception, cause or context manager is known by: a Name's
// `id`, an Attribute's `attr`, the context name of a Call's `func`, "Unknown" otherwise.
Ref context_name(PyObject* expr);

// --- expression walker (expressions.cpp) ---

void walk_expression(PyObject* expr, Accumulators& acc);

// The large-literal check of a Constant whose `value` (null when it could not be read) was
// read already.
void check_large_literal(PyObject* constant, PyObject* value, Accumulators& acc);

// Appends the comprehension record of `node` when it is one of the four comprehension kinds.
void record_comprehension(PyObject* node, Kind kind, Accumulators& acc);

// --- calls (calls.cpp) ---

// Builds, classifies and appends the record of a Call, then walks its callee and arguments.
void walk_call(PyObject* call, Accumulators& acc);

// --- yields outside the walked expressions (yield_scan.cpp) ---

// Whether `node` holds a Yield or YieldFrom evaluated in the function's own scope: bodies of
// nested functions, classes and lambdas, and comprehension parts that run in their own
// scope, are not searched.
bool contains_yield(PyObject* node);

// Sets has_yield when `node` (may be null) or, for a list, one of its items holds a yield.
// Costs nothing once a yield has been seen.
void note_yields(PyObject* node, Accumulators& acc);

}  // namespace vyr::body
