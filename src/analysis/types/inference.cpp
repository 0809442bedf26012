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

void infer_into(PyObject* expr, std::string& out);

// The recursive path (BinOp, UnaryOp, IfExp) keeps its frames small: every other kind is
// answered by a function of its own, and operands are reduced to the classes the operator
// rules need as soon as they are inferred, so no type text is held across a recursion.

[[gnu::noinline]] void runtime_type_into(PyObject* value, std::string& out) {
    out.assign(runtime_type_name(type_name_of(value)));
}

[[gnu::noinline]] void constant_type(PyObject* expr, std::string& out) {
    Ref value = get_attr(expr, attr::value);
    runtime_type_into(value.get(), out);
}

[[gnu::noinline]] void name_type(PyObject* expr, std::string& out) {
    Ref id = get_attr(expr, attr::id);
    const std::string_view name = text_of(id.get());
    out.assign(name == "True" || name == "False" ? "bool" : name == "None" ? "NoneType" : kUnknown);
}

constexpr std::array<std::string_view, 10> kConstructors = {"int", "float", "str",  "bool",  "list",
                                                            "dict", "set",  "tuple", "bytes", "frozenset"};

// A call of a built-in constructor by its bare name has that type.
[[gnu::noinline]] void constructor_type(PyObject* call, std::string& out) {
    out.assign(kUnknown);
    Ref func = try_attr(call, attr::func);
    if (!func || node_kind(func.get()) != Kind::Name) return;
    Ref id = try_attr(func.get(), attr::id);
    if (!id || !PyUnicode_Check(id.get())) return;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(id.get(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return;
    }
    const std::string_view name(data, static_cast<std::size_t>(size));
    if (std::find(kConstructors.begin(), kConstructors.end(), name) != kConstructors.end()) out.assign(name);
}

// The literal classes of interpreters before the unified constant node, and any other class.
[[gnu::noinline]] void legacy_type(PyObject* expr, std::string& out) {
    const std::string name = node_kind_name(expr);
    if (name == "Str") {
        out.assign("str");
    } else if (name == "Bytes") {
        out.assign("bytes");
    } else if (name == "Ellipsis") {
        out.assign("ellipsis");
    } else if (name == "Num") {
        Ref n = get_attr(expr, attr::n);
        runtime_type_into(n.get(), out);
    } else if (name == "NameConstant") {
        Ref value = get_attr(expr, attr::value);
        if (value.is_none()) {
            out.assign("NoneType");
        } else {
            runtime_type_into(value.get(), out);
        }
    } else {
        out.assign(kUnknown);
    }
}

// What the arithmetic rules need to know of an operand's inferred type.
enum class Operand : std::uint8_t { Int, Float, Str, Other };

Operand operand_class(PyObject* expr, std::string& scratch) {
    infer_into(expr, scratch);
    if (scratch == "int") return Operand::Int;
    if (scratch == "float") return Operand::Float;
    if (scratch == "str") return Operand::Str;
    return Operand::Other;
}

bool is_number(Operand t) noexcept { return t == Operand::Int || t == Operand::Float; }

// The type of an arithmetic result, from the classes of its operands.
std::string_view arithmetic_type(Kind op, Operand l, Operand r) noexcept {
    // True division of two numbers is a float, integers included.
    if (op == Kind::Div && is_number(l) && is_number(r)) return "float";
    if (l == Operand::Float || r == Operand::Float) return "float";
    if (l == Operand::Int && r == Operand::Int) return "int";
    if (l == Operand::Str && r == Operand::Str && op == Kind::Add) return "str";
    return kUnknown;
}

void operator_type(PyObject* binop, std::string& out) {
    Ref op = try_attr(binop, attr::op);
    const Kind kind = op ? node_kind(op.get()) : Kind::Other;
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
            if (!left || !right) {
                out.assign(kUnknown);
                return;
            }
            const Operand l = operand_class(left.get(), out);
            const Operand r = operand_class(right.get(), out);
            out.assign(arithmetic_type(kind, l, r));
            return;
        }
        case Kind::BitOr:
        case Kind::BitAnd:
        case Kind::BitXor:
        case Kind::LShift:
        case Kind::RShift:
            out.assign("int");
            return;
        default:
            out.assign(kUnknown);
            return;
    }
}

void conditional_type(PyObject* ifexp, std::string& out) {
    Ref body = try_attr(ifexp, attr::body);
    Ref orelse = try_attr(ifexp, attr::orelse);
    if (!body || !orelse) {
        out.assign(kUnknown);
        return;
    }
    infer_into(body.get(), out);
    std::string o;
    infer_into(orelse.get(), o);
    if (out == o) return;
    out.insert(0, "Union[");
    out.append(", ").append(o).append("]");
}

void infer_into(PyObject* expr, std::string& out) {
    RecursionGuard guard(" while inferring a type");
    switch (node_kind(expr)) {
        case Kind::Constant:
            return constant_type(expr, out);
        case Kind::Name:
            return name_type(expr, out);
        case Kind::Call:
            return constructor_type(expr, out);
        case Kind::BinOp:
            return operator_type(expr, out);
        case Kind::UnaryOp: {
            Ref operand = try_attr(expr, attr::operand);
            if (!operand) break;
            return infer_into(operand.get(), out);
        }
        case Kind::IfExp:
            return conditional_type(expr, out);
        case Kind::Other:
            return legacy_type(expr, out);
        case Kind::List:
            out.assign("list");
            return;
        case Kind::Dict:
            out.assign("dict");
            return;
        case Kind::Tuple:
            out.assign("tuple");
            return;
        case Kind::Set:
            out.assign("set");
            return;
        case Kind::Compare:
        case Kind::BoolOp:
            out.assign("bool");
            return;
        default:
            break;
    }
    out.assign(kUnknown);
}

// --- compatibility ---------------------------------------------------------------------------

// A question being asked, and the one it is asked within. Every step of the recursion asks
// about strictly shorter texts or about the very same ones (a form that cannot be taken
// apart), so a question can come back only as its own inner question, which would never end
// and answers false. The bytes of text examined are counted: quoted annotations can be of any
// length, and one nested so deeply that comparing it level by level would take quadratic time
// raises RecursionError, as input nested too deeply does.
struct Question {
    std::string_view a;
    std::string_view t;
    const Question* outer;
};

// Bytes of type text one comparison may examine; the deepest conditional expression the
// parser accepts (about 6,000 on 3.13), with branches of alternating types, examines 80 %.
constexpr std::size_t kExaminedLimit = std::size_t{1} << 28;

bool is_none_name(std::string_view s) noexcept { return s == "None" || s == "NoneType"; }

bool numeric_widening(std::string_view a, std::string_view t) noexcept {
    if (a == "int") return t == "float" || t == "complex";
    if (a == "float") return t == "int" || t == "complex";
    if (a == "complex") return t == "int" || t == "float";
    return false;
}

bool compatible(std::string_view a, std::string_view t, const Question* outer, std::size_t& examined) {
    if (a == t) return true;
    if (a == "Any" || t == "Any") return true;
    if (is_none_name(a) && is_none_name(t)) return true;
    const bool a_optional = is_optional_type(a);
    // An optional annotation accepts None.
    if (a_optional && is_none_name(t)) return true;

    if (outer != nullptr && outer->a == a && outer->t == t) return false;
    examined += a.size() + t.size();
    if (examined > kExaminedLimit)
        raise(PyExc_RecursionError, "maximum recursion depth exceeded while comparing types (type text nested too deeply)");
    RecursionGuard guard(" while comparing types");
    const Question here{a, t, outer};

    const bool t_optional = is_optional_type(t);
    if (a_optional && !t_optional) {
        std::string storage;
        return compatible(base_type_view(a, storage), t, &here, examined);
    }
    if (t_optional && !a_optional) {
        std::string storage;
        return compatible(a, base_type_view(t, storage), &here, examined);
    }
    if (is_union_type(a)) {
        for (std::string_view member : union_members(a)) {
            if (compatible(member, t, &here, examined)) return true;
        }
        return false;
    }
    if (is_union_type(t)) {
        for (std::string_view member : union_members(t)) {
            if (compatible(a, member, &here, examined)) return true;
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
    std::string out;
    infer_into(expr, out);
    return out;
}

bool types_compatible(std::string_view a, std::string_view t) {
    std::size_t examined = 0;
    return compatible(a, t, nullptr, examined);
}

}  // namespace vyr::types
