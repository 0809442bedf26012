#include "analysis/functions/docstring_parity.hpp"

#include "analysis/body/body_keys.hpp"
#include "analysis/functions/function_keys.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// The docstring lower-cased with full Unicode rules, as matchable UTF-8 (a lone surrogate in
// a string literal never produces a match); anything but a str gives "".
std::string lowered_docstring(PyObject* docstring) {
    if (!PyUnicode_Check(docstring)) return {};
    return lowered_text(docstring);
}

// Every occurrence of `part` taken out of `text`, scanning once from the left.
std::string remove_all(std::string_view text, std::string_view part) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(part, at);
        if (hit == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, hit - at));
        at = hit + part.size();
    }
}

// True when `name` occurs in `text` before a colon or a space, or after "param " or "arg ": one
// scan over the places where the name occurs decides all four.
bool names_parameter(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end < text.size() && (text[end] == ':' || text[end] == ' ')) return true;
        const std::string_view before = text.substr(0, at);
        if (before.ends_with("param ") || before.ends_with("arg ")) return true;
    }
    return false;
}

// A parameter is documented when the docstring names it before a colon or a space, or after
// "param " or "arg ". The key's kind prefix is dropped; the name keeps its case.
bool is_documented(std::string_view lowered, std::string_view key) {
    // Most keys are plain names: they are searched as they are, without a copy.
    std::string stripped;
    std::string_view name = key;
    if (key.find("pos_") != std::string_view::npos || key.find("kw_") != std::string_view::npos ||
        key.find('*') != std::string_view::npos) {
        // Removing every "*" leaves no "**" to remove.
        stripped = remove_all(remove_all(remove_all(key, "pos_"), "kw_"), "*");
        name = stripped;
    }
    return names_parameter(lowered, name);
}

// The parity record of a documented function whose docstring matches a body without
// parameters, returns or raises, before its counts and findings are written.
constexpr std::array<Field, 11> kParityFields = {{
    {&fk::has_docstring, &fixed::true_}, {&fk::documented_params, &fixed::zero}, {&fk::actual_params, &fixed::zero},
    {&fk::param_parity, &fixed::true_}, {&fk::has_return_doc, &fixed::false_},
    {&fk::has_actual_return, &fixed::false_}, {&fk::return_parity, &fixed::true_},
    {&fk::has_raises_doc, &fixed::false_}, {&fk::has_actual_raises, &fixed::false_},
    {&fk::raises_parity, &fixed::true_}, {&fk::overall_parity_score},
}};

bool has_actual_return(PyObject* body_analysis) {
    Ref returns = dict_get(body_analysis, body_key::returns);
    if (!returns || !PyDict_Check(returns.get())) return false;
    Ref flag = dict_get(returns.get(), body_key::has_explicit_return);
    return flag_of(flag.get(), false);
}

// Compared code point by code point, so a key needs no UTF-8 form (which a lone surrogate
// would not have).
bool starts_with_raises(PyObject* key) {
    constexpr std::string_view prefix = "raises_";
    if (PyUnicode_GET_LENGTH(key) < static_cast<Py_ssize_t>(prefix.size())) return false;
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i)) != static_cast<Py_UCS4>(prefix[i])) return false;
    }
    return true;
}

bool has_actual_raises(PyObject* exceptions) {
    if (exceptions == nullptr || !PyDict_Check(exceptions)) return false;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(exceptions, &pos, &key, &value)) {
        if (PyUnicode_Check(key) && starts_with_raises(key)) return true;
    }
    return false;
}

}  // namespace

Dict docstring_parity(PyObject* docstring, PyObject* parameters, PyObject* body_analysis) {
    Ref exceptions = dict_get(body_analysis, body_key::exceptions);
    return docstring_parity(docstring, parameters, has_actual_return(body_analysis), exceptions.get());
}

Dict docstring_parity(PyObject* docstring, PyObject* parameters, bool returns_explicitly, PyObject* exceptions) {
    if (docstring == nullptr || docstring == Py_None) {
        Dict parity;
        parity.set_bool(fk::has_docstring, false);
        return parity;
    }
    const std::string lowered = lowered_docstring(docstring);
    Dict parity = shaped<kParityFields>();

    std::int32_t documented = 0;
    std::int32_t actual = 0;
    if (parameters != nullptr && PyDict_Check(parameters)) {
        actual = static_cast<std::int32_t>(PyDict_GET_SIZE(parameters));
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(parameters, &pos, &key, &value)) {
            if (PyUnicode_Check(key) && is_documented(lowered, text_of(key))) ++documented;
        }
    }
    parity.set_int_unless(fk::documented_params, documented);
    parity.set_int_unless(fk::actual_params, actual);
    parity.set_bool_unless(fk::param_parity, documented == actual, true);

    const std::string_view text = lowered;
    const bool return_doc = text.find("return") != std::string_view::npos || text.find("yields") != std::string_view::npos;
    const bool return_actual = returns_explicitly;
    parity.set_bool_unless(fk::has_return_doc, return_doc);
    parity.set_bool_unless(fk::has_actual_return, return_actual);
    parity.set_bool_unless(fk::return_parity, return_doc == return_actual, true);

    const bool raises_doc = text.find("raise") != std::string_view::npos || text.find("except") != std::string_view::npos;
    const bool raises_actual = has_actual_raises(exceptions);
    parity.set_bool_unless(fk::has_raises_doc, raises_doc);
    parity.set_bool_unless(fk::has_actual_raises, raises_actual);
    parity.set_bool_unless(fk::raises_parity, raises_doc == raises_actual, true);

    const double p = actual != 0 ? static_cast<double>(documented) / static_cast<double>(actual) : 1.0;
    const double r = return_doc == return_actual ? 1.0 : 0.0;
    const double e = raises_doc == raises_actual ? 1.0 : 0.0;
    parity.set(fk::overall_parity_score, py_float((p + r + e) / 3.0));
    return parity;
}

}  // namespace vyr::functions
