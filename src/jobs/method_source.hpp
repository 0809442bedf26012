// The source text of the function or method that a job is about, cut out of its file.
#pragma once

#include "core/ref.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vyr::jobs {

// The line of the `def` that the method lookup chose: the `line_number` of the record in its
// result, or nothing when the lookup found no such function or method.
std::optional<long long> chosen_definition_line(PyObject* lookup_result) noexcept;

// The lines of the top-level function or direct class method named `method` whose `def` is on
// `definition_line`: from that line (decorators are not included) through the end of its body,
// then on through blank lines, comments and lines indented deeper than the `def`, up to the
// first other line. Lines are joined with "\n" (a "\r\n" break loses its "\r"). Empty when the
// file cannot be read or parsed or holds no such definition.
std::string extract_method_source(std::string_view file_path, PyObject* method, long long definition_line);

// The source of the definition the lookup chose, so that a job's analysis and its method source
// describe the same code; empty when the lookup found nothing.
std::string method_source_of(PyObject* lookup_result, std::string_view file_path, PyObject* method);

}  // namespace vyr::jobs
