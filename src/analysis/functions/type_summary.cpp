/*
 * Condenses a function's return type analysis and its parameter entries into one type_summary
 * dictionary. Shape flags are OR-ed over the return type and every parameter, nesting depth takes
 * the maximum, type parameter counts are summed, and type mismatches and mutable defaults are
 * counted. The sophistication and quality scores are then derived from these totals, and the
 * summary is filled into a template holding the values of a function without annotations.
 */
#include "analysis/functions/type_summary.hpp"

#include "analysis/functions/function_keys.hpp"
#include "core/access.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// Running totals gathered over the return type and each parameter entry.
struct Shapes {
    bool generics = false;
    bool unions = false;
    bool literals = false;
    bool protocols = false;
    bool callables = false;
    std::int32_t depth = 0;
    std::int64_t total = 0;  // a sum of 32-bit counts, narrowed when written
    std::int32_t mismatches = 0;
    std::int32_t mutables = 0;
};

// A missing key yields `fallback`, as decided by flag_of.
bool flag_in(PyObject* dict, PyObject* key, bool fallback) {
    Ref value = dict_get(dict, key);
    return flag_of(value.get(), fallback);
}

std::int32_t int_in(PyObject* dict, PyObject* key) {
    Ref value = dict_get(dict, key);
    return int_of(value.get());
}

void add_parameter(Shapes& s, PyObject* entry) {
    s.generics |= flag_in(entry, fk::is_generic, false);
    s.unions |= flag_in(entry, fk::is_union, false);
    s.literals |= flag_in(entry, fk::is_literal, false);
    s.protocols |= flag_in(entry, fk::is_protocol, false);
    s.callables |= flag_in(entry, fk::is_callable, false);
    s.depth = std::max(s.depth, int_in(entry, fk::type_nesting_depth));
    s.total += int_in(entry, fk::type_parameter_count);
    // A compatibility value that is not a boolean counts as compatible.
    Ref compatible = dict_get(entry, fk::default_type_compatible);
    // Parameters without a type have no compatibility key and add no mismatch.
    if (compatible && !flag_of(compatible.get(), true)) ++s.mismatches;
    if (flag_in(entry, fk::default_is_mutable, false)) ++s.mutables;
}

// The summary of a function without annotations: nothing used, no issues, full quality.
constexpr std::array<Field, 12> kSummaryFields = {{
    {&fk::uses_generics, &fixed::false_}, {&fk::uses_unions, &fixed::false_}, {&fk::uses_literals, &fixed::false_},
    {&fk::uses_protocols, &fixed::false_}, {&fk::uses_callables, &fixed::false_},
    {&fk::max_type_nesting_depth, &fixed::zero}, {&fk::total_type_parameters, &fixed::zero},
    {&fk::type_mismatches, &fixed::zero}, {&fk::mutable_defaults, &fixed::zero},
    {&fk::type_sophistication_score, &fixed::zero}, {&fk::type_quality_score, &fixed::hundred},
    {&fk::type_quality_issues, &fixed::zero},
}};

// Clamps to the int32 range before the cast, so an out-of-range sum saturates instead of wrapping.
std::int32_t narrow(std::int64_t v) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

Dict type_summary(PyObject* return_type_analysis, PyObject* parameters) {
    Shapes s;
    if (return_type_analysis != nullptr && PyDict_Check(return_type_analysis)) {
        s.generics = flag_in(return_type_analysis, fk::is_generic, false);
        s.unions = flag_in(return_type_analysis, fk::is_union, false);
        s.literals = flag_in(return_type_analysis, fk::is_literal, false);
        s.protocols = flag_in(return_type_analysis, fk::is_protocol, false);
        s.callables = flag_in(return_type_analysis, fk::is_callable, false);
        // The return depth is floored at 0; parameters can then only raise it through the max in
        // add_parameter.
        s.depth = std::max<std::int32_t>(0, int_in(return_type_analysis, fk::nesting_depth));
        s.total = int_in(return_type_analysis, fk::parameter_count);
    }
    if (parameters != nullptr && PyDict_Check(parameters)) {
        PyObject *key = nullptr, *entry = nullptr;
        Py_ssize_t pos = 0;
        // PyDict_Next hands out borrowed references; values that are not dictionaries are skipped.
        while (PyDict_Next(parameters, &pos, &key, &entry)) {
            if (PyDict_Check(entry)) add_parameter(s, entry);
        }
    }

    const std::int32_t total = narrow(s.total);
    // Weights: protocols 3, generics and callables 2, unions and literals 1, plus depth and half
    // the parameter total. With depth 2, generics and unions set and a total of 3: 2 + 2 + 1 + 3/2
    // (integer division, 1) = 6.
    const std::int64_t sophistication = std::int64_t{s.depth} + 2 * s.generics + s.unions + s.literals +
                                        3 * s.protocols + 2 * s.callables + total / 2;
    const std::int64_t issues = std::int64_t{s.mismatches} + s.mutables;
    // Each issue costs 10 points: 3 issues give 70, and 10 or more give 0.
    const std::int64_t quality = issues == 0 ? 100 : std::max<std::int64_t>(0, 100 - 10 * issues);

    Dict summary = shaped<kSummaryFields>();
    summary.set_bool_unless(fk::uses_generics, s.generics);
    summary.set_bool_unless(fk::uses_unions, s.unions);
    summary.set_bool_unless(fk::uses_literals, s.literals);
    summary.set_bool_unless(fk::uses_protocols, s.protocols);
    summary.set_bool_unless(fk::uses_callables, s.callables);
    summary.set_int_unless(fk::max_type_nesting_depth, s.depth);
    summary.set_int_unless(fk::total_type_parameters, total);
    summary.set_int_unless(fk::type_mismatches, s.mismatches);
    summary.set_int_unless(fk::mutable_defaults, s.mutables);
    summary.set_int_unless(fk::type_sophistication_score, narrow(sophistication));
    // The 100 matches this key's preset in kSummaryFields, unlike the other integer keys, which
    // start at zero.
    summary.set_int_unless(fk::type_quality_score, narrow(quality), 100);
    summary.set_int_unless(fk::type_quality_issues, narrow(issues));
    return summary;
}

}  // namespace vyr::functions
