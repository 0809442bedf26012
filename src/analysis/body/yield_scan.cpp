// The search for yields in the parts of a function that the walkers do not visit (loop
// targets and iterables, with-items, raised exceptions, else and finally blocks, starred
// arguments, dict keys, decorators and defaults of nested definitions, ...). A yield there
// still makes the function a generator. The search only runs until the first yield is seen.
#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "core/attrs.hpp"

namespace vyr::body {
namespace {

bool list_contains_yield(PyObject* list) {
    for (Ref item : as_list(list)) {
        if (contains_yield(item.get())) return true;
    }
    return false;
}

bool field_contains_yield(PyObject* node, PyObject* field) {
    Ref value = try_attr(node, field);
    return value && contains_yield(value.get());
}

// Values that are never nodes: field values such as names, numbers and flags.
bool is_leaf_value(PyObject* obj) noexcept {
    return obj == Py_None || PyUnicode_Check(obj) || PyLong_Check(obj) || PyFloat_Check(obj) ||
           PyBytes_Check(obj) || PyComplex_Check(obj) || obj == Py_Ellipsis;
}

// Every field the node's class lists in `_fields`, except `body` when `skip_body` is set
// (the body of a nested function, class or lambda runs in its own scope).
bool fields_contain_yield(PyObject* node, bool skip_body) {
    Ref fields = try_attr(reinterpret_cast<PyObject*>(Py_TYPE(node)), body_text::dunder_fields);
    if (!fields || !PyTuple_Check(fields.get())) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields.get()); ++i) {
        PyObject* field = PyTuple_GET_ITEM(fields.get(), i);
        if (!PyUnicode_Check(field)) continue;
        if (skip_body && PyUnicode_Compare(field, attr::body) == 0) continue;
        Ref value = try_attr(node, field);
        if (value && contains_yield(value.get())) return true;
    }
    return false;
}

}  // namespace

bool contains_yield(PyObject* node) {
    RecursionGuard guard;
    if (is_leaf_value(node)) return false;
    if (PyList_Check(node)) return list_contains_yield(node);
    switch (node_kind(node)) {
        case Kind::Yield:
        case Kind::YieldFrom:
            return true;
        case Kind::Name:
        case Kind::Constant:
        case Kind::Pass:
        case Kind::Break:
        case Kind::Continue:
        case Kind::Global:
        case Kind::Nonlocal:
        case Kind::Import:
        case Kind::ImportFrom:
        case Kind::Load:
        case Kind::Store:
        case Kind::Del:
            return false;
        case Kind::Attribute:
        case Kind::Starred:
            return field_contains_yield(node, attr::value);
        case Kind::Subscript:
            return field_contains_yield(node, attr::value) || field_contains_yield(node, attr::slice);
        case Kind::Call:
            return field_contains_yield(node, attr::func) || field_contains_yield(node, attr::args) ||
                   field_contains_yield(node, attr::keywords);
        case Kind::Tuple:
        case Kind::List:
            return field_contains_yield(node, attr::elts);
        case Kind::ListComp:
        case Kind::SetComp:
        case Kind::DictComp:
        case Kind::GeneratorExp: {
            // Only the first clause's iterable is evaluated in the enclosing scope.
            Ref generators = try_attr(node, attr::generators);
            if (!generators || !PyList_Check(generators.get()) || PyList_GET_SIZE(generators.get()) == 0) return false;
            return field_contains_yield(PyList_GET_ITEM(generators.get(), 0), attr::iter);
        }
        case Kind::FunctionDef:
        case Kind::AsyncFunctionDef:
        case Kind::ClassDef:
        case Kind::Lambda:
            return fields_contain_yield(node, true);
        default:
            return fields_contain_yield(node, false);
    }
}

void note_yields(PyObject* node, Accumulators& acc) {
    if (acc.has_yield || node == nullptr) return;
    if (contains_yield(node)) acc.has_yield = true;
}

}  // namespace vyr::body
