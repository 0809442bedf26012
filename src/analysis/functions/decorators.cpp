/*
 * Reads the head of a function or class node: the docstring from its first body statement, and one
 * entry per decorator with its bare name, a builtin flag and, for calls, argument counts. Names
 * come from decorator_name, so a dotted decorator is judged by its last segment alone.
 */
#include "analysis/functions/decorators.hpp"

#include "analysis/functions/function_keys.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// Matched by exact bare name, so `@functools.lru_cache(maxsize=2)` counts as builtin through
// "lru_cache", and so does any user decorator that has one of these names.
constexpr std::array<std::string_view, 9> kBuiltinDecorators = {
    "property", "staticmethod", "classmethod", "cached_property", "abstractmethod",
    "dataclass", "lru_cache", "wraps", "singledispatch",
};

bool is_builtin_decorator(std::string_view name) noexcept {
    return std::find(kBuiltinDecorators.begin(), kBuiltinDecorators.end(), name) != kBuiltinDecorators.end();
}

}  // namespace

Ref docstring_of(PyObject* node) {
    Ref body = get_attr(node, attr::body);
    const ListItems statements = as_list(body.get());
    // An empty body has no docstring.
    if (statements.empty()) return none();
    Ref first = *statements.begin();
    // A string after any other leading statement is never taken as the docstring.
    if (node_kind(first.get()) != Kind::Expr) return none();
    Ref value = get_attr(first.get(), attr::value);
    switch (node_kind(value.get())) {
        // The constant's value of any type is returned, so a body starting with `1` gives 1.
        case Kind::Constant:
            return get_attr(value.get(), attr::value);
        case Kind::Other:
            // The string node of interpreters that still produce one.
            if (node_kind_name(value.get()) == "Str") return get_attr(value.get(), attr::s);
            return none();
        default:
            return none();
    }
}

List decorator_entries(PyObject* node) {
    List entries;
    Ref list = get_attr(node, attr::decorator_list);
    for (Ref expr : as_list(list.get())) {
        const std::string name = decorator_name(expr.get());
        Dict entry;
        entry.set_text(fk::name, name);
        entry.set_bool(fk::is_builtin, is_builtin_decorator(name));
        // Example: `@app.route("/x", methods=["GET"])` gives name "route", has_args true, num_args
        // 1, num_kwargs 1.
        if (node_kind(expr.get()) == Kind::Call) {
            entry.set_bool(fk::has_args, true);
            // Only the counts are kept: an entry never carries argument values.
            Ref args = try_attr(expr.get(), attr::args);
            // When args or keywords is missing or not a list, its count key is left out of the
            // entry.
            if (args && PyList_Check(args.get())) entry.set_size(fk::num_args, as_list(args.get()).size());
            Ref keywords = try_attr(expr.get(), attr::keywords);
            if (keywords && PyList_Check(keywords.get())) {
                entry.set_size(fk::num_kwargs, as_list(keywords.get()).size());
            }
        } else {
            entry.set_bool(fk::has_args, false);
        }
        entries.append(entry);
    }
    return entries;
}

}  // namespace vyr::functions
