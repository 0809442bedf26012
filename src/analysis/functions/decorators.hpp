// The head of a function or class: its docstring and its decorators.
#pragma once

#include "analysis/functions/decorator_name.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"

namespace vyr::functions {

// The docstring of a function or class node: the value of a leading expression statement
// that is a constant (of any type: a bare number counts too); None otherwise.
Ref docstring_of(PyObject* node);

// One DecoratorEntry (name, is_builtin, has_args and, for a call, its argument counts) per
// element of the node's decorator_list; empty when decorator_list is not a list.
List decorator_entries(PyObject* node);

// The decorator_name of each element of the node's decorator_list, in order; empty when
// decorator_list is not a list. `each` sees every name as it is added.
template <class Each>
List decorator_names(PyObject* node, Each&& each) {
    List names;
    Ref list = get_attr(node, attr::decorator_list);
    for (Ref expr : as_list(list.get())) {
        const std::string name = decorator_name(expr.get());
        each(std::string_view(name));
        names.append_text(name);
    }
    return names;
}

inline List decorator_names(PyObject* node) {
    return decorator_names(node, [](std::string_view) {});
}

}  // namespace vyr::functions
