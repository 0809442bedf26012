#include "analysis/types/inference.hpp"

#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"

#include <array>
#include <algorithm>

namespace vyr::types {
namespace {

constexpr std::string_view kUnknown = "unknown";

// --- literal values -------------------------------------------------------------------------

// Literal values of every element of a list of nodes, in order; empty when `elts` is no list.
bool element_values(PyObject* elts, List& out) {
    if (!PyList_Check(elts)) return false;
    for (Ref item : as_list(elts)) out.append(literal_value(item.get()));
    return true;
}

// An unhashable element or key leaves the collection without a literal value; any other
// failure of the interpreter still raises.
Ref none_if_unhashable() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
    PyErr_Clear();
    return none();
}

Ref set_value(PyObject* node) {
    Ref elts = get_attr(node, attr::elts);
    if (!PyList_Check(elts.get())) return none();
    Ref set = Ref::checked(PySet_New(nullptr));
    for (Ref item : as_list(elts.get())) {
        Ref value = literal_value(item.get());
        if (PySet_Add(set.get(), value.get()) < 0) return none_if_unhashable();
    }
    return set;
}

Ref dict_value(PyObject* node) {
    Ref keys = get_attr(node, attr::keys);
    Ref values = get_attr(node, attr::values);
    if (!PyList_Check(keys.get()) || !PyList_Check(values.get())) return none();
    Ref dict = Ref::checked(PyDict_New());
    // Pairs are taken until the shorter list ends; both lengths are re-read at every step
    // because converting an element may run code that changes the lists.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()) && i < PyList_GET_SIZE(values.get()); ++i) {
        Ref key_node = Ref::borrow(PyList_GET_ITEM(keys.get(), i));
        Ref value_node = Ref::borrow(PyList_GET_ITEM(values.get(), i));
        // A None key position is the `**mapping` form; it converts to the None key.
        Ref key = key_node.is_none() ? none() : literal_value(key_node.get());
        Ref value = literal_value(value_node.get());
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return none_if_unhashable();
    }
    return dict;
}

// The literal nodes of interpreters before the unified constant node: the field holding the
// value, or nullptr when the class name is none of them.
PyObject* legacy_literal_field(std::string_view kind_name) noexcept {
    if (kind_name == "Num") return attr::n;
    if (kind_name == "Str" || kind_name == "Bytes") return attr::s;
    if (kind_name == "NameConstant") return attr::value;
    return nullptr;
}

// --- inferred types ---------------------------------------------------------------------------

// type(value).__name__, without a call into the interpreter for the built-in types.
std::string type_name_of(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        const std::string_view full = type->tp_name;
        const std::size_t dot = full.rfind('.');
        return std::string(dot == std::string_view::npos ? full : full.substr(dot + 1));
    }
    Ref name = Ref::checked(PyType_GetName(type));
    return std::string(text_of(name.get()));
}

std::string runtime_type_of(PyObject* value) { return std::string(runtime_type_name(type_name_of(value))); }

constexpr std::array<std::string_view, 10> kConstructors = {"int", "float", "str",  "bool",  "list",
                                                            "dict", "set",  "tuple", "bytes", "frozenset"};

// A call of a built-in constructor by its bare name has that type.
std::string constructor_type(PyObject* call) {
    Ref func = try_attr(call, attr::func);
    if (!func || node_kind(func.get()) != Kind::Name) return std::string(kUnknown);
    Ref id = try_attr(func.get(), attr::id);
    if (!id || !PyUnicode_Check(id.get())) return std::string(kUnknown);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(id.get(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return std::string(kUnknown);
    }
    const std::string_view name(data, static_cast<std::size_t>(size));
    if (std::find(kConstructors.begin(), kConstructors.end(), name) != kConstructors.end()) return std::string(name);
    return std::string(kUnknown);
}

bool is_number(std::string_view t) noexcept { return t == "int" || t == "float"; }

std::string operator_type(PyObject* binop) {
    Ref op = try_attr(binop, attr::op);
    if (!op) return std::string(kUnknown);
    const Kind kind = node_kind(op.get());
    switch (kind) {
        case Kind::Add:
        case Kind::Sub:
        case Kind::Mult:
        case Kind::Div:
        case Kind::FloorDiv:
        case Kind::Mod:
        case Kind::Pow: {
            Ref left = try_attr(binop, attr::left);
            Ref right = try_attr(binop, attr::right);
            if (!left || !right) return std::string(kUnknown);
            const std::string l = infer_type(left.get());
            const std::string r = infer_type(right.get());
            // True division of two numbers is a float, integers included.
            if (kind == Kind::Div && is_number(l) && is_number(r)) return "float";
            if (l == "float" || r == "float") return "float";
            if (l == "int") return r == "int" ? "int" : std::string(kUnknown);
            if (l == "str" && r == "str" && kind == Kind::Add) return "str";
            return std::string(kUnknown);
        }
        case Kind::BitOr:
        case Kind::BitAnd:
        case Kind::BitXor:
        case Kind::LShift:
        case Kind::RShift:
            return "int";
        default:
            return std::string(kUnknown);
    }
}

std::string conditional_type(PyObject* ifexp) {
    Ref body = try_attr(ifexp, attr::body);
    Ref orelse = try_attr(ifexp, attr::orelse);
    if (!body || !orelse) return std::string(kUnknown);
    std::string b = infer_type(body.get());
    const std::string o = infer_type(orelse.get());
    if (b == o) return b;
    std::string out;
    out.reserve(b.size() + o.size() + 9);
    out.append("Union[").append(b).append(", ").append(o).append("]");
    return out;
}

// --- compatibility ---------------------------------------------------------------------------

// The questions currently being asked, innermost first; a question asked again inside its
// own recursion would never end and answers false.
struct Question {
    std::string_view a;
    std::string_view t;
    const Question* outer;
};

bool is_none_name(std::string_view s) noexcept { return s == "None" || s == "NoneType"; }

bool numeric_widening(std::string_view a, std::string_view t) noexcept {
    if (a == "int") return t == "float" || t == "complex";
    if (a == "float") return t == "int" || t == "complex";
    if (a == "complex") return t == "int" || t == "float";
    return false;
}

bool compatible(std::string_view a, std::string_view t, const Question* outer) {
    if (a == t) return true;
    if (a == "Any" || t == "Any") return true;
    if (is_none_name(a) && is_none_name(t)) return true;
    const bool a_optional = is_optional_type(a);
    // An optional annotation accepts None.
    if (a_optional && is_none_name(t)) return true;

    for (const Question* q = outer; q != nullptr; q = q->outer) {
        if (q->a == a && q->t == t) return false;
    }
    RecursionGuard guard(" while comparing types");
    const Question here{a, t, outer};

    const bool t_optional = is_optional_type(t);
    if (a_optional && !t_optional) {
        std::string storage;
        return compatible(base_type_view(a, storage), t, &here);
    }
    if (t_optional && !a_optional) {
        std::string storage;
        return compatible(a, base_type_view(t, storage), &here);
    }
    if (is_union_type(a)) {
        for (std::string_view member : union_members(a)) {
            if (compatible(member, t, &here)) return true;
        }
        return false;
    }
    if (is_union_type(t)) {
        for (std::string_view member : union_members(t)) {
            if (compatible(a, member, &here)) return true;
        }
        return false;
    }
    return numeric_widening(a, t);
}

}  // namespace

Ref literal_value(PyObject* expr) {
    RecursionGuard guard(" while reading a literal");
    switch (node_kind(expr)) {
        case Kind::Constant:
            return get_attr(expr, attr::value);
        case Kind::List: {
            Ref elts = get_attr(expr, attr::elts);
            List list;
            if (!element_values(elts.get(), list)) return none();
            return list.take();
        }
        case Kind::Tuple: {
            Ref elts = get_attr(expr, attr::elts);
            List list;
            if (!element_values(elts.get(), list)) return none();
            return Ref::checked(PyList_AsTuple(list.get()));
        }
        case Kind::Set:
            return set_value(expr);
        case Kind::Dict:
            return dict_value(expr);
        case Kind::Other: {
            const std::string name = node_kind_name(expr);
            if (PyObject* field = legacy_literal_field(name)) return get_attr(expr, field);
            if (name == "Ellipsis") return Ref::borrow(Py_Ellipsis);
            return none();
        }
        default:
            return none();
    }
}

std::string_view runtime_type_name(std::string_view name) noexcept { return name == "NoneType" ? "None" : name; }

std::string infer_type(PyObject* expr) {
    RecursionGuard guard(" while inferring a type");
    switch (node_kind(expr)) {
        case Kind::Constant: {
            Ref value = get_attr(expr, attr::value);
            return runtime_type_of(value.get());
        }
        case Kind::List:
            return "list";
        case Kind::Dict:
            return "dict";
        case Kind::Tuple:
            return "tuple";
        case Kind::Set:
            return "set";
        case Kind::Name: {
            Ref id = get_attr(expr, attr::id);
            const std::string_view name = text_of(id.get());
            if (name == "True" || name == "False") return "bool";
            if (name == "None") return "NoneType";
            return std::string(kUnknown);
        }
        case Kind::Call:
            return constructor_type(expr);
        case Kind::BinOp:
            return operator_type(expr);
        case Kind::UnaryOp: {
            Ref operand = try_attr(expr, attr::operand);
            if (!operand) return std::string(kUnknown);
            return infer_type(operand.get());
        }
        case Kind::Compare:
        case Kind::BoolOp:
            return "bool";
        case Kind::IfExp:
            return conditional_type(expr);
        case Kind::Other: {
            const std::string name = node_kind_name(expr);
            if (name == "Str") return "str";
            if (name == "Bytes") return "bytes";
            if (name == "Ellipsis") return "ellipsis";
            if (name == "Num") {
                Ref n = get_attr(expr, attr::n);
                return runtime_type_of(n.get());
            }
            if (name == "NameConstant") {
                Ref value = get_attr(expr, attr::value);
                if (value.is_none()) return "NoneType";
                return runtime_type_of(value.get());
            }
            return std::string(kUnknown);
        }
        default:
            return std::string(kUnknown);
    }
}

bool types_compatible(std::string_view a, std::string_view t) { return compatible(a, t, nullptr); }

}  // namespace vyr::types
