// Type strings: rendering annotation nodes to text, and the textual tests on such text.
// The tests are pure functions of UTF-8 text and never call into the interpreter.
#pragma once

#include "core/build.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::types {

// --- rendering (reads nodes; required reads raise) ---
std::string annotation_text(PyObject* annotation);
std::string slice_text(PyObject* slice);

// --- textual tests ---
bool is_optional_type(std::string_view t) noexcept;
bool is_generic_type(std::string_view t) noexcept;
bool is_union_type(std::string_view t) noexcept;
bool is_literal_type(std::string_view t) noexcept;
bool is_protocol_type(std::string_view t) noexcept;
bool is_callable_type(std::string_view t) noexcept;
std::string base_type_of(std::string_view t);
std::int32_t nesting_depth_of(std::string_view t) noexcept;
std::int32_t parameter_count_of(std::string_view t) noexcept;
// Members and pieces are views into the given text: no copy of the type string is made.
std::vector<std::string_view> union_members(std::string_view t);
std::vector<std::string_view> split_top_level(std::string_view s);

// base_type_of as a view into `t`, into `storage` (when a pattern had to be removed) or onto
// static text, for callers that only read it.
std::string_view base_type_view(std::string_view t, std::string& storage);

// The TypeAnalysis record of `t`.
Dict analyze_type(std::string_view t);

// The keys under which records write the five shape tests of a type string, in this order:
// generic, union, literal, protocol, callable.
using ShapeKeys = std::array<PyObject* const*, 5>;

// "is_generic", "is_union", "is_literal", "is_protocol", "is_callable".
const ShapeKeys& plain_shape_keys() noexcept;

// Writes the five shape tests of `type` under `keys`, into a record shaped with all five false:
// only the tests that hold are written (as true).
void write_shape_tests(Dict& record, std::string_view type, const ShapeKeys& keys);

}  // namespace vyr::types
