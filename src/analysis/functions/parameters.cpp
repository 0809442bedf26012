#include "analysis/functions/parameters.hpp"

#include "analysis/functions/function_keys.hpp"
#include "analysis/functions/record_parts.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <string>

namespace vyr::functions {
namespace {

namespace fk = function_key;

Ref prefixed_key(std::string_view prefix, std::string_view name) {
    std::string key;
    key.reserve(prefix.size() + name.size());
    key.append(prefix).append(name);
    return py_text(key);
}

// Writes into an entry found in the parameters dictionary again.
void set_item(PyObject* dict, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(dict, key, value) < 0) throw_pending();
}

struct Parameter {
    Ref arg;            // the `arg` object (a str)
    std::string_view name;
    Ref annotation;
};

Parameter read_parameter(PyObject* node) {
    Parameter p;
    p.arg = get_attr(node, attr::arg);
    p.name = text_of(p.arg.get());
    p.annotation = get_attr(node, attr::annotation);
    return p;
}

// name, position (when given), kind, has_default = false.
Dict new_entry(const Parameter& p, Py_ssize_t position, PyObject* kind) {
    Dict entry;
    entry.set(fk::name, exact_text(p.arg.get()));
    if (position >= 0) entry.set_int(fk::position, position);
    entry.set(fk::kind, kind);
    entry.set_bool(fk::has_default, false);
    return entry;
}

// Positional-only and regular parameters carry the whole type description.
void write_full_type(Dict& entry, PyObject* annotation) {
    if (annotation == Py_None) return;
    const std::string type = types::annotation_text(annotation);
    entry.set_text(fk::type, type);
    write_parameter_type_keys(entry, type);
}

// Keyword-only and variadic parameters carry only the rendered type.
void write_type_only(Dict& entry, PyObject* annotation) {
    if (annotation == Py_None) return;
    entry.set_text(fk::type, types::annotation_text(annotation));
}

// The entry stored under `key`, when it is a dictionary.
PyObject* stored_entry(const Dict& parameters, PyObject* key) {
    PyObject* entry = PyDict_GetItemWithError(parameters.get(), key);
    if (entry == nullptr) {
        if (PyErr_Occurred()) throw_pending();
        return nullptr;
    }
    return PyDict_Check(entry) ? entry : nullptr;
}

void attach_default(PyObject* entry, PyObject* expr) {
    Ref value = types::literal_value(expr);
    const std::string default_type = types::infer_type(expr);
    set_item(entry, fk::default_, value.get());
    set_item(entry, fk::default_type, py_text(default_type).get());
    set_item(entry, fk::has_default, Py_True);
    set_item(entry, fk::default_is_mutable, py_bool(is_mutable_default(expr)).get());

    Ref type = dict_get(entry, fk::type);
    if (!type || !PyUnicode_Check(type.get())) return;
    const std::string_view type_text = text_of(type.get());
    const bool compatible = types::types_compatible(type_text, default_type);
    set_item(entry, fk::default_type_compatible, py_bool(compatible).get());
    if (!compatible) {
        std::string warning;
        warning.reserve(64 + type_text.size() + default_type.size());
        warning.append("Parameter type '")
            .append(type_text)
            .append("' may not match default type '")
            .append(default_type)
            .append("'");
        set_item(entry, fk::type_mismatch_warning, py_text(warning).get());
    }
}

// The variadic positional or keyword parameter, when there is one.
void add_variadic(Dict& parameters, PyObject* arguments, PyObject* field, std::string_view prefix,
                  PyObject* kind) {
    Ref node = get_attr(arguments, field);
    if (node.is_none()) return;
    const Parameter p = read_parameter(node.get());
    Dict entry = new_entry(p, -1, kind);
    write_type_only(entry, p.annotation.get());
    parameters.set(prefixed_key(prefix, p.name).get(), entry);
}

}  // namespace

void write_parameter_type_keys(Dict& entry, std::string_view type) {
    entry.set(fk::type_analysis, types::analyze_type(type));
    const bool optional = types::is_optional_type(type);
    entry.set_bool(fk::is_optional, optional);
    if (optional) entry.set_text(fk::base_type, types::base_type_of(type));
    types::write_shape_tests(entry, type, types::plain_shape_keys());
    entry.set_int(fk::type_nesting_depth, types::nesting_depth_of(type));
    entry.set_int(fk::type_parameter_count, types::parameter_count_of(type));
}

bool is_mutable_default(PyObject* expr) {
    switch (node_kind(expr)) {
        case Kind::List:
        case Kind::Dict:
        case Kind::Set:
            return true;
        case Kind::Call: {
            Ref func = get_attr(expr, attr::func);
            if (node_kind(func.get()) != Kind::Name) return false;
            Ref id = get_attr(func.get(), attr::id);
            const std::string_view name = text_of(id.get());
            return name == "list" || name == "dict" || name == "set";
        }
        default:
            return false;
    }
}

Dict analyze_parameters(PyObject* function_node) {
    Dict parameters;
    Ref arguments = get_attr(function_node, attr::args);

    // Positional-only parameters, counted first: regular positions continue after them.
    Ref posonly = try_attr(arguments.get(), attr::posonlyargs);
    const ListItems posonly_items = as_list(posonly.get());
    const Py_ssize_t posonly_count = posonly_items.size();
    Py_ssize_t index = 0;
    for (Ref node : posonly_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, index++, fk::positional_only);
        write_full_type(entry, p.annotation.get());
        parameters.set(prefixed_key("pos_", p.name).get(), entry);
    }

    Ref regular = get_attr(arguments.get(), attr::args);
    const ListItems regular_items = as_list(regular.get());
    index = 0;
    for (Ref node : regular_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, posonly_count + index++, fk::regular);
        write_full_type(entry, p.annotation.get());
        parameters.set(exact_text(p.arg.get()).get(), entry);
    }

    // Defaults belong to the last parameters; those that fall on positional-only ones (a
    // negative index into the regular list) are not attached.
    Ref defaults = get_attr(arguments.get(), attr::defaults);
    const ListItems default_items = as_list(defaults.get());
    const Py_ssize_t offset = regular_items.size() - default_items.size();
    Py_ssize_t j = 0;
    for (Ref expr : default_items) {
        const Py_ssize_t at = offset + j++;
        if (at < 0 || at >= regular_items.size()) continue;
        Ref node = Ref::borrow(PyList_GET_ITEM(regular.get(), at));
        Ref arg = get_attr(node.get(), attr::arg);
        if (PyObject* entry = stored_entry(parameters, exact_text(arg.get()).get())) {
            Ref held = Ref::borrow(entry);
            attach_default(held.get(), expr.get());
        }
    }

    Ref kwonly = get_attr(arguments.get(), attr::kwonlyargs);
    const ListItems kwonly_items = as_list(kwonly.get());
    index = 0;
    for (Ref node : kwonly_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, index++, fk::keyword_only);
        write_type_only(entry, p.annotation.get());
        parameters.set(prefixed_key("kw_", p.name).get(), entry);
    }

    // One slot per keyword-only parameter; None marks one without a default.
    Ref kw_defaults = get_attr(arguments.get(), attr::kw_defaults);
    j = 0;
    for (Ref expr : as_list(kw_defaults.get())) {
        const Py_ssize_t at = j++;
        if (expr.is_none() || at >= kwonly_items.size()) continue;
        Ref node = Ref::borrow(PyList_GET_ITEM(kwonly.get(), at));
        Ref arg = get_attr(node.get(), attr::arg);
        if (PyObject* entry = stored_entry(parameters, prefixed_key("kw_", text_of(arg.get())).get())) {
            Ref held = Ref::borrow(entry);
            attach_default(held.get(), expr.get());
        }
    }

    add_variadic(parameters, arguments.get(), attr::vararg, "*", fk::vararg);
    add_variadic(parameters, arguments.get(), attr::kwarg, "**", fk::kwarg);
    return parameters;
}

Dict method_parameters(PyObject* function_node) {
    Dict parameters;
    Ref arguments = get_attr(function_node, attr::args);
    Ref regular = get_attr(arguments.get(), attr::args);
    Py_ssize_t position = 0;
    for (Ref node : as_list(regular.get())) {
        const Py_ssize_t at = position++;
        Ref arg = get_attr(node.get(), attr::arg);
        const std::string_view name = text_of(arg.get());
        if (at == 0 && (name == "self" || name == "cls")) continue;
        Ref annotation = get_attr(node.get(), attr::annotation);
        Dict entry;
        Ref key = exact_text(arg.get());
        entry.set(fk::name, key);
        entry.set_int(fk::position, at);
        if (!annotation.is_none()) {
            const std::string type = types::annotation_text(annotation.get());
            entry.set_text(fk::type, type);
            write_parameter_type_keys(entry, type);
        }
        parameters.set(key.get(), entry.get());
    }
    return parameters;
}

}  // namespace vyr::functions
