// The body analysis: one walk over a function's statements, its accumulators turned into the
// twenty keys of the BodyAnalysis. The lists and dictionaries that the walk filled are stored
// as the very objects.
#include "analysis/body/body.hpp"

#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "core/attrs.hpp"

VYR_REGISTER_NAMES(body_key)
VYR_REGISTER_NAMES(body_text)

namespace vyr::body {

Dict analyze_body(PyObject* function_node, std::string_view function_name) {
    Accumulators acc(function_name);
    Ref statements = get_attr(function_node, attr::body);
    if (PyList_Check(statements.get())) walk_statements(statements.get(), acc);

    namespace k = body_key;
    Dict out;
    out.set(k::exceptions, acc.exceptions);
    out.set(k::control_flow, acc.control_flow);
    out.set(k::comprehensions, acc.comprehensions.ref());
    out.set(k::context_managers, acc.context_managers.ref());
    out.set_bool(k::has_yield, acc.has_yield);
    {
        Dict returns;
        returns.set_int(k::num_returns, acc.num_returns);
        returns.set_int(k::num_returns_with_value, acc.num_returns_with_value);
        returns.set_int(k::num_returns_without_value, acc.num_returns_without_value);
        returns.set_bool(k::has_explicit_return, acc.num_returns > 0);
        returns.set_bool(k::may_return_none_implicitly, acc.num_returns == 0);
        out.set(k::returns, returns);
    }
    {
        Dict async_info;
        async_info.set_int(k::await_count, acc.await_count);
        async_info.set_bool(k::has_async_for, acc.has_async_for);
        async_info.set_bool(k::has_async_with, acc.has_async_with);
        out.set(k::async_info, async_info);
    }
    {
        Dict complexity;
        complexity.set_int(k::cyclomatic, acc.cyclomatic);
        complexity.set_int(k::max_nesting, acc.max_nesting);
        out.set(k::complexity, complexity);
    }
    {
        Dict pattern_matching;
        pattern_matching.set_bool(k::has_match, acc.has_match);
        pattern_matching.set_int(k::match_count, acc.match_count);
        out.set(k::pattern_matching, pattern_matching);
    }
    {
        Dict loop_traits;
        loop_traits.set_bool(k::has_for_else, acc.has_for_else);
        loop_traits.set_bool(k::has_while_else, acc.has_while_else);
        loop_traits.set_bool(k::has_break, acc.has_break);
        loop_traits.set_bool(k::has_continue, acc.has_continue);
        out.set(k::loop_traits, loop_traits);
    }
    out.set(k::function_calls, acc.function_calls.ref());
    out.set_int(k::walrus_count, acc.walrus_count);
    {
        Dict state_effects;
        state_effects.set_bool(k::has_global, acc.has_global);
        state_effects.set_bool(k::has_nonlocal, acc.has_nonlocal);
        state_effects.set(k::self_mutations, acc.self_mutations.ref());
        out.set(k::state_effects, state_effects);
    }
    out.set(k::local_variables, acc.local_variables);
    {
        Dict literals;
        literals.set_bool(k::has_fstring, acc.has_fstring);
        literals.set(k::large_literals, acc.large_literals.ref());
        out.set(k::literals, literals);
    }
    {
        Dict safety_smells;
        safety_smells.set_bool(k::has_eval, acc.has_eval);
        safety_smells.set_bool(k::has_exec, acc.has_exec);
        safety_smells.set_bool(k::has_subprocess, acc.has_subprocess);
        safety_smells.set(k::io_operations, acc.io_operations.ref());
        out.set(k::safety_smells, safety_smells);
    }
    {
        Dict type_checks;
        type_checks.set_int(k::isinstance_count, acc.isinstance_count);
        type_checks.set_int(k::assert_count, acc.assert_count);
        type_checks.set_int(k::typing_cast_count, acc.typing_cast_count);
        out.set(k::type_checks, type_checks);
    }
    out.set(k::logging_calls, acc.logging_calls.ref());
    out.set_bool(k::has_recursion, acc.has_recursion);
    out.set_int(k::sloc, acc.sloc);
    return out;
}

}  // namespace vyr::body
