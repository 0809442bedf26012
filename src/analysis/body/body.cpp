// The body analysis: one walk over a function's statements, its accumulators turned into the
// twenty keys of the BodyAnalysis. The lists and dictionaries that the walk filled are stored
// as the very objects.
#include "analysis/body/body.hpp"

#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "core/attrs.hpp"

#include <cstddef>
#include <cstdint>

VYR_REGISTER_NAMES(body_key)
VYR_REGISTER_NAMES(body_text)

namespace vyr::body {
namespace {

// A dictionary with the fixed keys of `Keys`, in order. Every result starts as a copy of a
// template holding those keys: copying clones the key table in one step, and writing the
// values then replaces entries in place instead of inserting them one by one and growing the
// table. Each key list has its own template, built at first use and kept for the process.
template <const auto& Keys>
Dict shaped() {
    static PyObject* const shape = [] {
        Dict d;
        for (PyObject* const* key : Keys) d.set(*key, Py_None);
        return d.take().release();
    }();
    return Dict(Ref::checked(PyDict_Copy(shape)));
}

namespace k = body_key;

// Key lists in output order; each list is its own template.
PyObject* const* const kBodyKeys[] = {
    &k::exceptions, &k::control_flow, &k::comprehensions, &k::context_managers, &k::has_yield,
    &k::returns, &k::async_info, &k::complexity, &k::pattern_matching, &k::loop_traits,
    &k::function_calls, &k::walrus_count, &k::state_effects, &k::local_variables, &k::literals,
    &k::safety_smells, &k::type_checks, &k::logging_calls, &k::has_recursion, &k::sloc,
};
PyObject* const* const kReturnsKeys[] = {&k::num_returns, &k::num_returns_with_value, &k::num_returns_without_value,
                                         &k::has_explicit_return, &k::may_return_none_implicitly};
PyObject* const* const kAsyncKeys[] = {&k::await_count, &k::has_async_for, &k::has_async_with};
PyObject* const* const kComplexityKeys[] = {&k::cyclomatic, &k::max_nesting};
PyObject* const* const kPatternKeys[] = {&k::has_match, &k::match_count};
PyObject* const* const kLoopKeys[] = {&k::has_for_else, &k::has_while_else, &k::has_break, &k::has_continue};
PyObject* const* const kStateKeys[] = {&k::has_global, &k::has_nonlocal, &k::self_mutations};
PyObject* const* const kLiteralKeys[] = {&k::has_fstring, &k::large_literals};
PyObject* const* const kSmellKeys[] = {&k::has_eval, &k::has_exec, &k::has_subprocess, &k::io_operations};
PyObject* const* const kTypeCheckKeys[] = {&k::isinstance_count, &k::assert_count, &k::typing_cast_count};

}  // namespace

Dict analyze_body(PyObject* function_node, std::string_view function_name) {
    Accumulators acc(function_name);
    Ref statements = get_attr(function_node, attr::body);
    if (PyList_Check(statements.get())) walk_statements(statements.get(), acc);

    Dict out = shaped<kBodyKeys>();
    out.set(k::exceptions, acc.exceptions.get());
    out.set(k::control_flow, acc.control_flow.get());
    out.set(k::comprehensions, acc.comprehensions.get());
    out.set(k::context_managers, acc.context_managers.get());
    out.set_bool(k::has_yield, acc.has_yield);
    {
        Dict returns = shaped<kReturnsKeys>();
        returns.set_int(k::num_returns, acc.num_returns);
        returns.set_int(k::num_returns_with_value, acc.num_returns_with_value);
        returns.set_int(k::num_returns_without_value, acc.num_returns_without_value);
        returns.set_bool(k::has_explicit_return, acc.num_returns > 0);
        returns.set_bool(k::may_return_none_implicitly, acc.num_returns == 0);
        out.set(k::returns, returns.get());
    }
    {
        Dict async_info = shaped<kAsyncKeys>();
        async_info.set_int(k::await_count, acc.await_count);
        async_info.set_bool(k::has_async_for, acc.has_async_for);
        async_info.set_bool(k::has_async_with, acc.has_async_with);
        out.set(k::async_info, async_info.get());
    }
    {
        Dict complexity = shaped<kComplexityKeys>();
        complexity.set_int(k::cyclomatic, acc.cyclomatic);
        complexity.set_int(k::max_nesting, acc.max_nesting);
        out.set(k::complexity, complexity.get());
    }
    {
        Dict pattern_matching = shaped<kPatternKeys>();
        pattern_matching.set_bool(k::has_match, acc.has_match);
        pattern_matching.set_int(k::match_count, acc.match_count);
        out.set(k::pattern_matching, pattern_matching.get());
    }
    {
        Dict loop_traits = shaped<kLoopKeys>();
        loop_traits.set_bool(k::has_for_else, acc.has_for_else);
        loop_traits.set_bool(k::has_while_else, acc.has_while_else);
        loop_traits.set_bool(k::has_break, acc.has_break);
        loop_traits.set_bool(k::has_continue, acc.has_continue);
        out.set(k::loop_traits, loop_traits.get());
    }
    out.set(k::function_calls, acc.function_calls.get());
    out.set_int(k::walrus_count, acc.walrus_count);
    {
        Dict state_effects = shaped<kStateKeys>();
        state_effects.set_bool(k::has_global, acc.has_global);
        state_effects.set_bool(k::has_nonlocal, acc.has_nonlocal);
        state_effects.set(k::self_mutations, acc.self_mutations.get());
        out.set(k::state_effects, state_effects.get());
    }
    out.set(k::local_variables, acc.local_variables.get());
    {
        Dict literals = shaped<kLiteralKeys>();
        literals.set_bool(k::has_fstring, acc.has_fstring);
        literals.set(k::large_literals, acc.large_literals.get());
        out.set(k::literals, literals.get());
    }
    {
        Dict safety_smells = shaped<kSmellKeys>();
        safety_smells.set_bool(k::has_eval, acc.has_eval);
        safety_smells.set_bool(k::has_exec, acc.has_exec);
        safety_smells.set_bool(k::has_subprocess, acc.has_subprocess);
        safety_smells.set(k::io_operations, acc.io_operations.get());
        out.set(k::safety_smells, safety_smells.get());
    }
    {
        Dict type_checks = shaped<kTypeCheckKeys>();
        type_checks.set_int(k::isinstance_count, acc.isinstance_count);
        type_checks.set_int(k::assert_count, acc.assert_count);
        type_checks.set_int(k::typing_cast_count, acc.typing_cast_count);
        out.set(k::type_checks, type_checks.get());
    }
    out.set(k::logging_calls, acc.logging_calls.get());
    out.set_bool(k::has_recursion, acc.has_recursion);
    out.set_int(k::sloc, acc.sloc);
    return out;
}

}  // namespace vyr::body
