// The body analysis of one function or method: one walk over its statements and
// expressions, whose findings become the twenty BodyAnalysis keys ("exceptions" ... "sloc").
#pragma once

#include "analysis/body/body_keys.hpp"
#include "core/build.hpp"

#include <array>
#include <memory>
#include <string_view>

namespace vyr::body {

struct Accumulators;

// The BodyAnalysis keys in order with the values they start with, in two parts: a function
// record puts its own is_async_generator between them.
inline constexpr std::array<Field, 5> kFieldsToYield = {{
    {&body_key::exceptions}, {&body_key::control_flow}, {&body_key::comprehensions},
    {&body_key::context_managers}, {&body_key::has_yield, &fixed::false_},
}};
inline constexpr std::array<Field, 15> kFieldsAfterYield = {{
    {&body_key::returns}, {&body_key::async_info}, {&body_key::complexity}, {&body_key::pattern_matching},
    {&body_key::loop_traits}, {&body_key::function_calls}, {&body_key::walrus_count, &fixed::zero},
    {&body_key::state_effects}, {&body_key::local_variables}, {&body_key::literals}, {&body_key::safety_smells},
    {&body_key::type_checks}, {&body_key::logging_calls}, {&body_key::has_recursion, &fixed::false_},
    {&body_key::sloc, &fixed::zero},
}};
inline constexpr auto kBodyFields = join_fields(kFieldsToYield, kFieldsAfterYield);

// The findings of the walk over one function's body.
class BodyAnalysis {
public:
    BodyAnalysis(PyObject* function_node, std::string_view function_name);
    ~BodyAnalysis();
    BodyAnalysis(const BodyAnalysis&) = delete;
    BodyAnalysis& operator=(const BodyAnalysis&) = delete;

    // Writes the twenty keys into `record`, which already holds them (shaped with the fields
    // above) with their starting values: a value equal to its starting value is not written.
    void write_into(Dict& record) const;

    bool has_yield() const noexcept;
    bool has_explicit_return() const noexcept;
    // The `exceptions` dictionary, as it is written.
    PyObject* exceptions() const noexcept;

private:
    std::unique_ptr<Accumulators> acc_;
};

// The BodyAnalysis dictionary on its own.
Dict analyze_body(PyObject* function_node, std::string_view function_name);

}  // namespace vyr::body
