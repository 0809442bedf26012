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

// Every textual test of one type string, computed once for the records that show them.
struct TypeFacts {
    bool generic = false;
    bool is_union = false;
    bool optional = false;
    bool literal = false;
    bool protocol = false;
    bool callable = false;
    std::int32_t nesting_depth = 0;
    std::int32_t parameter_count = 0;
};

TypeFacts type_facts_of(std::string_view t) noexcept;

// The str of type text `t`: a shared interned one for the common type names, else a new one.
Ref type_text(std::string_view t);

// The TypeAnalysis record of `t`, whose facts are `facts`.
Dict analyze_type(std::string_view t, const TypeFacts& facts);
inline Dict analyze_type(std::string_view t) { return analyze_type(t, type_facts_of(t)); }

// The keys under which records write the five shape tests of a type string, in this order:
// generic, union, literal, protocol, callable.
using ShapeKeys = std::array<PyObject* const*, 5>;

// "is_generic", "is_union", "is_literal", "is_protocol", "is_callable".
const ShapeKeys& plain_shape_keys() noexcept;

// Writes the five shape tests of a type string with `facts` under `keys`, into a record shaped
// with all five false: only the tests that hold are written (as true).
void write_shape_tests(Dict& record, const TypeFacts& facts, const ShapeKeys& keys);

}  // namespace vyr::types
