// The body analysis: one walk over a function's statements, its accumulators turned into the
// twenty keys of the BodyAnalysis. The lists and dictionaries that the walk filled are stored
// as the very objects.
#include "analysis/body/body.hpp"

#include "analysis/body/accumulators.hpp"
#include "core/attrs.hpp"

#include <cstddef>
#include <cstdint>

// Turns one walk over a function's statements into the BodyAnalysis record. The constructor reads
// the node's `body` and, when it is a list, hands it to walk_statements, which fills the
// Accumulators held behind acc_. write_into then stores the walk's lists and dictionaries into the
// record as the same objects. It builds each nested dictionary from a shaped starting point and
// writes only the values that differ from that start. analyze_body is the one-shot path: it
// constructs the analysis, shapes a fresh record with kBodyFields and writes into it.
VYR_REGISTER_NAMES(body_key)
VYR_REGISTER_NAMES(body_text)

namespace vyr::body {
namespace {

namespace k = body_key;

// The nested dictionaries, each shaped with the values a body without the trait has, so
// only the traits a body shows are written.
constexpr std::array<Field, 5> kReturnsFields = {{
    {&k::num_returns, &fixed::zero}, {&k::num_returns_with_value, &fixed::zero},
    {&k::num_returns_without_value, &fixed::zero}, {&k::has_explicit_return, &fixed::false_},
    {&k::may_return_none_implicitly, &fixed::true_},
}};
constexpr std::array<Field, 3> kAsyncFields = {{
    {&k::await_count, &fixed::zero}, {&k::has_async_for, &fixed::false_}, {&k::has_async_with, &fixed::false_},
}};
// cyclomatic starts at one, matching the Accumulators' initial value, so a body with no decision
// points leaves the shaped value in place.
constexpr std::array<Field, 2> kComplexityFields = {{{&k::cyclomatic, &fixed::one}, {&k::max_nesting, &fixed::zero}}};
constexpr std::array<Field, 2> kPatternFields = {{{&k::has_match, &fixed::false_}, {&k::match_count, &fixed::zero}}};
constexpr std::array<Field, 4> kLoopFields = {{
    {&k::has_for_else, &fixed::false_}, {&k::has_while_else, &fixed::false_}, {&k::has_break, &fixed::false_},
    {&k::has_continue, &fixed::false_},
}};
// self_mutations has no fixed starting value; write_into always sets it to the accumulated list.
constexpr std::array<Field, 3> kStateFields = {{
    {&k::has_global, &fixed::false_}, {&k::has_nonlocal, &fixed::false_}, {&k::self_mutations},
}};
constexpr std::array<Field, 2> kLiteralFields = {{{&k::has_fstring, &fixed::false_}, {&k::large_literals}}};
constexpr std::array<Field, 4> kSmellFields = {{
    {&k::has_eval, &fixed::false_}, {&k::has_exec, &fixed::false_}, {&k::has_subprocess, &fixed::false_},
    {&k::io_operations},
}};
constexpr std::array<Field, 3> kTypeCheckFields = {{
    {&k::isinstance_count, &fixed::zero}, {&k::assert_count, &fixed::zero}, {&k::typing_cast_count, &fixed::zero},
}};

}  // namespace

// The Accumulators are created before the walk and live as long as this object, so the accessors
// and write_into can read them after construction.
BodyAnalysis::BodyAnalysis(PyObject* function_node, std::string_view function_name)
    : acc_(std::make_unique<Accumulators>(function_name)) {
    Ref statements = get_attr(function_node, attr::body);
    // A `body` that is not a list is not walked, and every accumulator keeps its initial value.
    if (PyList_Check(statements.get())) walk_statements(statements.get(), *acc_);
}

// Defined here, where Accumulators is a complete type, because unique_ptr needs the full type to
// destroy it.
BodyAnalysis::~BodyAnalysis() = default;

bool BodyAnalysis::has_yield() const noexcept { return acc_->has_yield; }
// Derived from the return count rather than stored, so it always agrees with num_returns.
bool BodyAnalysis::has_explicit_return() const noexcept { return acc_->num_returns > 0; }
// This is the accumulator's own dictionary, the same object that write_into stores under
// `exceptions`.
PyObject* BodyAnalysis::exceptions() const noexcept { return acc_->exceptions.get(); }

void BodyAnalysis::write_into(Dict& out) const {
    const Accumulators& acc = *acc_;
    out.set(k::exceptions, acc.exceptions.get());
    out.set(k::control_flow, acc.control_flow.get());
    out.set(k::comprehensions, acc.comprehensions.get());
    out.set(k::context_managers, acc.context_managers.get());
    // has_yield is the last key of kFieldsToYield, the first part that a function record places
    // before its own is_async_generator.
    out.set_bool_unless(k::has_yield, acc.has_yield);
    {
        Dict returns = shaped<kReturnsFields>();
        returns.set_int_unless(k::num_returns, acc.num_returns);
        returns.set_int_unless(k::num_returns_with_value, acc.num_returns_with_value);
        returns.set_int_unless(k::num_returns_without_value, acc.num_returns_without_value);
        returns.set_bool_unless(k::has_explicit_return, acc.num_returns > 0);
        // The starting value here is true, so the flag is written only when it turns false. With 0
        // returns the value is true and is skipped; with 2 returns it is false and is written.
        returns.set_bool_unless(k::may_return_none_implicitly, acc.num_returns == 0, true);
        out.set(k::returns, returns.get());
    }
    {
        Dict async_info = shaped<kAsyncFields>();
        async_info.set_int_unless(k::await_count, acc.await_count);
        async_info.set_bool_unless(k::has_async_for, acc.has_async_for);
        async_info.set_bool_unless(k::has_async_with, acc.has_async_with);
        out.set(k::async_info, async_info.get());
    }
    {
        Dict complexity = shaped<kComplexityFields>();
        // The third argument gives the starting value of 1. For example, `a if x and y and z else
        // b` adds 1 for the IfExp and 2 for a BoolOp of three values, so cyclomatic is 4 and gets
        // written.
        complexity.set_int_unless(k::cyclomatic, acc.cyclomatic, 1);
        complexity.set_int_unless(k::max_nesting, acc.max_nesting);
        out.set(k::complexity, complexity.get());
    }
    {
        Dict pattern_matching = shaped<kPatternFields>();
        pattern_matching.set_bool_unless(k::has_match, acc.has_match);
        pattern_matching.set_int_unless(k::match_count, acc.match_count);
        out.set(k::pattern_matching, pattern_matching.get());
    }
    {
        Dict loop_traits = shaped<kLoopFields>();
        loop_traits.set_bool_unless(k::has_for_else, acc.has_for_else);
        loop_traits.set_bool_unless(k::has_while_else, acc.has_while_else);
        loop_traits.set_bool_unless(k::has_break, acc.has_break);
        loop_traits.set_bool_unless(k::has_continue, acc.has_continue);
        out.set(k::loop_traits, loop_traits.get());
    }
    out.set(k::function_calls, acc.function_calls.get());
    // walrus_count sits at the top level rather than in a nested dictionary, with zero as its
    // starting value.
    out.set_int_unless(k::walrus_count, acc.walrus_count);
    {
        Dict state_effects = shaped<kStateFields>();
        state_effects.set_bool_unless(k::has_global, acc.has_global);
        state_effects.set_bool_unless(k::has_nonlocal, acc.has_nonlocal);
        // Stored as the object itself, whether or not anything was recorded.
        state_effects.set(k::self_mutations, acc.self_mutations.get());
        out.set(k::state_effects, state_effects.get());
    }
    out.set(k::local_variables, acc.local_variables.get());
    {
        Dict literals = shaped<kLiteralFields>();
        literals.set_bool_unless(k::has_fstring, acc.has_fstring);
        literals.set(k::large_literals, acc.large_literals.get());
        out.set(k::literals, literals.get());
    }
    {
        Dict safety_smells = shaped<kSmellFields>();
        safety_smells.set_bool_unless(k::has_eval, acc.has_eval);
        safety_smells.set_bool_unless(k::has_exec, acc.has_exec);
        safety_smells.set_bool_unless(k::has_subprocess, acc.has_subprocess);
        safety_smells.set(k::io_operations, acc.io_operations.get());
        out.set(k::safety_smells, safety_smells.get());
    }
    {
        Dict type_checks = shaped<kTypeCheckFields>();
        type_checks.set_int_unless(k::isinstance_count, acc.isinstance_count);
        type_checks.set_int_unless(k::assert_count, acc.assert_count);
        type_checks.set_int_unless(k::typing_cast_count, acc.typing_cast_count);
        out.set(k::type_checks, type_checks.get());
    }
    out.set(k::logging_calls, acc.logging_calls.get());
    out.set_bool_unless(k::has_recursion, acc.has_recursion);
    out.set_int_unless(k::sloc, acc.sloc);
}

Dict analyze_body(PyObject* function_node, std::string_view function_name) {
    // The analysis lives only for this call; the record is the only thing returned.
    const BodyAnalysis body(function_node, function_name);
    // The record starts with all twenty keys in order, so write_into only has to overwrite those
    // whose values differ.
    Dict out = shaped<kBodyFields>();
    body.write_into(out);
    return out;
}

}  // namespace vyr::body
