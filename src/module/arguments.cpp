/*
 * Turns a vectorcall argument vector into one borrowed object per named parameter, then converts
 * those objects into UTF-8 views or a header map, raising TypeError in the interpreter's own
 * wording. bind places positionals by index, matches each keyword name against the parameter list,
 * and reports every slot still empty as missing; callers then pass each slot to text_arg,
 * optional_text_arg or headers_arg. The views point into the UTF-8 buffer that the str object
 * keeps, so they stay valid only while the argument does. Every error path leaves through a
 * [[noreturn]] raise, never by returning.
 */
#include "module/arguments.hpp"

#include <string>

namespace vyr::args {
namespace {

[[noreturn]] void type_error(const std::string& message) { raise(PyExc_TypeError, message.c_str()); }

std::string quoted_list(std::span<const char* const> names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- the interpreter's own phrasing.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names are joined by " and " alone; with three or more, each separator is ", " except
        // the last, which is ", and ". For {a, b, c}, i=1 adds ", " and i=2 adds ", and ".
        if (i > 0) out += (names.size() == 2) ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Gives messages such as "argument 'file_path': expected str, not int".
[[noreturn]] void conversion_error(const char* param, const std::string& detail) {
    type_error(std::string("argument '") + param + "': " + detail);
}

// Replaces a pending error (for example a UnicodeEncodeError from a lone surrogate) by the
// TypeError that names the argument, keeping the original as the cause.
[[noreturn]] void rethrow_as_conversion_error(const char* param) {
    // The pending error is taken out first, so PyObject_Str runs with no error set. Its text
    // becomes the detail, and the fixed wording stays when there is no cause or it cannot be
    // rendered.
    Ref cause = take_pending_exception();
    std::string detail = "cannot be converted to UTF-8 text";
    if (cause) {
        if (Ref text = Ref::steal(PyObject_Str(cause.get()))) {
            if (const char* utf8 = PyUnicode_AsUTF8(text.get())) detail = utf8;
        }
        // Drops any error left by a failed str() or UTF-8 step, so only the new TypeError is
        // pending.
        PyErr_Clear();
    }
    raise_with_cause(PyExc_TypeError, (std::string("argument '") + param + "': " + detail).c_str(), std::move(cause));
}

std::string_view utf8_of(const char* param, PyObject* value) {
    Py_ssize_t size = 0;
    // Returns null with an error set when the text cannot be encoded. The explicit size keeps
    // embedded NUL characters inside the view.
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) rethrow_as_conversion_error(param);
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace

void bind(const char* function, std::span<const char* const> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, std::span<PyObject*> out) {
    const auto count = static_cast<Py_ssize_t>(params.size());
    // Strips the offset flag bit the caller may set, leaving the true positional count.
    nargs = PyVectorcall_NARGS(nargs);
    // With one parameter and two positionals, this reads "f() takes 1 positional argument but 2
    // were given".
    if (nargs > count) {
        type_error(std::string(function) + "() takes " + std::to_string(count) + " positional argument" +
                   (count == 1 ? "" : "s") + " but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") +
                   " given");
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];

    // Keyword values follow the positionals in args, so the value of keyword k is args[nargs + k].
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t slot = -1;
        // A non-str name skips matching, keeps slot at -1, and is reported just below.
        for (Py_ssize_t p = 0; p < count && PyUnicode_Check(name); ++p) {
            if (PyUnicode_CompareWithASCIIString(name, params[static_cast<std::size_t>(p)]) == 0) {
                slot = p;
                break;
            }
        }
        if (slot < 0) {
            if (!PyUnicode_Check(name)) type_error(std::string(function) + "() keywords must be strings");
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(name, &size);
            if (text == nullptr) throw_pending();
            type_error(std::string(function) + "() got an unexpected keyword argument '" +
                       std::string(text, static_cast<std::size_t>(size)) + "'");
        }
        auto& target = out[static_cast<std::size_t>(slot)];
        // The slot is already filled by a positional or by an earlier keyword.
        if (target != nullptr) {
            type_error(std::string(function) + "() got multiple values for argument '" +
                       params[static_cast<std::size_t>(slot)] + "'");
        }
        target = args[nargs + k];
    }

    std::array<const char*, 16> missing{};
    std::size_t nmissing = 0;
    // Names are collected in declaration order. Calling analyze_specific_method with only
    // method_name gives "missing 1 required positional argument: 'file_path'".
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (out[p] == nullptr && nmissing < missing.size()) missing[nmissing++] = params[p];
    }
    if (nmissing > 0) {
        type_error(std::string(function) + "() missing " + std::to_string(nmissing) + " required positional argument" +
                   (nmissing == 1 ? "" : "s") + ": " + quoted_list({missing.data(), nmissing}));
    }
}

std::string_view text_arg(const char* param, PyObject* value) {
    if (!PyUnicode_Check(value)) conversion_error(param, std::string("expected str, not ") + Py_TYPE(value)->tp_name);
    return utf8_of(param, value);
}

std::optional<std::string_view> optional_text_arg(const char* param, PyObject* value) {
    // None becomes nullopt with no type check and no conversion.
    if (value == Py_None) return std::nullopt;
    if (!PyUnicode_Check(value)) {
        conversion_error(param, std::string("expected str or None, not ") + Py_TYPE(value)->tp_name);
    }
    return utf8_of(param, value);
}

std::optional<std::map<std::string, std::string>> headers_arg(const char* param, PyObject* value) {
    if (value == Py_None) return std::nullopt;
    if (!PyDict_Check(value)) {
        conversion_error(param, std::string("expected dict or None, not ") + Py_TYPE(value)->tp_name);
    }
    std::map<std::string, std::string> headers;
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next yields borrowed key and value. std::map compares bytes, so "Accept" and "accept"
    // remain two entries.
    while (PyDict_Next(value, &pos, &key, &item)) {
        if (!PyUnicode_Check(key)) {
            conversion_error(param, std::string("expected str keys, found a key of type ") + Py_TYPE(key)->tp_name);
        }
        if (!PyUnicode_Check(item)) {
            conversion_error(param, std::string("expected str values, found a value of type ") + Py_TYPE(item)->tp_name);
        }
        // Both views are copied before the next step of the walk.
        headers.insert_or_assign(std::string(utf8_of(param, key)), std::string(utf8_of(param, item)));
    }
    return headers;
}

}  // namespace vyr::args
