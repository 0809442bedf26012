// Argument binding for functions registered with the fast-call-with-keywords convention.
// Every parameter is positional-or-keyword and required. Errors follow the interpreter's own
// wording for built-in functions; a conversion error reads "argument 'NAME': ...".
#pragma once

#include "core/ref.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyr::args {

// Fills `out` (one slot per parameter, borrowed references) from the positional arguments
// and the keyword names; raises TypeError for a surplus, unknown, duplicate or missing one.
void bind(const char* function, std::span<const char* const> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, std::span<PyObject*> out);

template <std::size_t N>
std::array<PyObject*, N> bind(const char* function, const std::array<const char*, N>& params,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> out{};
    bind(function, std::span<const char* const>(params), args, nargs, kwnames, std::span<PyObject*>(out));
    return out;
}

// A `str` argument as UTF-8 text (the view borrows the argument, alive for the call).
std::string_view text_arg(const char* param, PyObject* value);

// A `str` or `None` argument.
std::optional<std::string_view> optional_text_arg(const char* param, PyObject* value);

// A `dict` of `str` to `str`, or `None`.
std::optional<std::map<std::string, std::string>> headers_arg(const char* param, PyObject* value);

}  // namespace vyr::args
