/*
 * Works out the Reach of the statements inside a syntax-tree node from that node's kind. An `if`
 * is judged by evaluating its test against the running interpreter's own `sys` values. A `try`
 * lowers the reach only when one of its handlers would catch a failed import. Function bodies,
 * loops and `with` blocks always count as Maybe. The evaluator returns nothing for any test it
 * cannot fully decide, and comparison or item-lookup errors are cleared and treated the same way,
 * so an undecided `if` stays Maybe. body_reach folds each result into the outer reach with
 * `within`, so nesting can only make a reach less sure.
 */
#include "jobs/import_reach.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "jobs/paths.hpp"

#include <optional>
#include <string_view>

namespace vyr::jobs {
namespace {

// Exceptions whose handler turns a failed import into a fallback.
constexpr std::string_view kImportFailureCatchers[] = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"};

// The last name of a Name or Attribute node; empty for anything else.
std::string_view last_name(PyObject* node) {
    // Only the final name counts: for `errors.ImportError` this gives "ImportError", so qualified
    // exception names match like bare ones.
    switch (node_kind(node)) {
        case Kind::Name:
            if (Ref id = try_attr(node, attr::id); id && PyUnicode_Check(id.get())) return text_of(id.get());
            return {};
        case Kind::Attribute:
            if (Ref name = try_attr(node, attr::attr); name && PyUnicode_Check(name.get())) return text_of(name.get());
            return {};
        default:
            return {};
    }
}

// A handler catches a failed import when it names a listed exception directly or as any element of
// a tuple, matched by last name only.
bool catches_import_failure(PyObject* handler) {
    Ref type = try_attr(handler, attr::type);
    if (!type || type.is_none()) return true;  // a bare except
    if (node_kind(type.get()) == Kind::Tuple) {
        Ref elements = try_attr(type.get(), attr::elts);
        for (Ref element : as_list(elements.get())) {
            if (equals_any(last_name(element.get()), kImportFailureCatchers)) return true;
        }
        return false;
    }
    return equals_any(last_name(type.get()), kImportFailureCatchers);
}

// One such handler is enough; a try with only other handlers, or only `finally`, leaves the outer
// reach unchanged.
bool has_import_fallback(PyObject* statement) {
    Ref handlers = try_attr(statement, attr::handlers);
    for (Ref handler : as_list(handlers.get())) {
        if (catches_import_failure(handler.get())) return true;
    }
    return false;
}

// --- tests decided on this interpreter ------------------------------------------------------

// `sys.<name>` as written in a test.
bool is_sys_attribute(PyObject* node, std::string_view name) {
    // The owner must be the bare name `sys`: `import sys as s; s.platform` or `os.sys.platform` is
    // not recognised, and such tests stay undecided.
    if (node_kind(node) != Kind::Attribute || last_name(node) != name) return false;
    Ref value = try_attr(node, attr::value);
    return value && node_kind(value.get()) == Kind::Name && last_name(value.get()) == "sys";
}

// The value of a Constant node, or a tuple of Constant nodes.
Ref literal_value(PyObject* node) {
    // A tuple of constants is rebuilt as a real tuple, so the literal `(3, 8)` can be compared
    // directly with sys.version_info.
    if (node_kind(node) == Kind::Constant) return try_attr(node, attr::value);
    if (node_kind(node) != Kind::Tuple) return {};
    Ref elements = try_attr(node, attr::elts);
    if (!elements || !PyList_Check(elements.get())) return {};
    Ref tuple = Ref::checked(PyTuple_New(PyList_GET_SIZE(elements.get())));
    Py_ssize_t i = 0;
    for (Ref element : as_list(elements.get())) {
        if (i >= PyTuple_GET_SIZE(tuple.get())) return {};  // the list grew meanwhile
        Ref value = node_kind(element.get()) == Kind::Constant ? try_attr(element.get(), attr::value) : Ref{};
        if (!value) return {};
        PyTuple_SET_ITEM(tuple.get(), i++, value.release());
    }
    // If the list shrank while it was read, some slots were never filled, so no half-built tuple
    // is returned.
    return i == PyTuple_GET_SIZE(tuple.get()) ? std::move(tuple) : Ref{};
}

// A bound of a slice: None when absent, else an int constant.
std::optional<Ref> slice_bound(PyObject* slice, PyObject* field) {
    Ref bound = try_attr(slice, field);
    // A missing bound becomes None, so `[:2]` turns into slice(None, 2, None).
    if (!bound || bound.is_none()) return Ref::borrow(Py_None);
    Ref value = literal_value(bound.get());
    // nullopt (a non-int bound) differs from None (no bound) and makes the whole subscript
    // undecided.
    if (!value || !PyLong_Check(value.get())) return std::nullopt;
    return value;
}

// The running interpreter's value of `sys.version_info`, `sys.version_info[...]` (an int index
// or a slice of int constants) or `sys.platform`.
Ref interpreter_value(PyObject* node) {
    if (is_sys_attribute(node, "platform")) return Ref::borrow(PySys_GetObject("platform"));
    if (is_sys_attribute(node, "version_info")) return Ref::borrow(PySys_GetObject("version_info"));
    if (node_kind(node) != Kind::Subscript) return {};
    Ref value = try_attr(node, attr::value);
    if (!value || !is_sys_attribute(value.get(), "version_info")) return {};
    Ref version = Ref::borrow(PySys_GetObject("version_info"));
    Ref slice = try_attr(node, attr::slice);
    if (!version || !slice) return {};
    Ref index;
    // `sys.version_info[:2]` is cut with a real slice (giving a pair such as (3, 12));
    // `sys.version_info[0]` needs an int constant index.
    if (node_kind(slice.get()) == Kind::Slice) {
        auto lower = slice_bound(slice.get(), attr::lower), upper = slice_bound(slice.get(), attr::upper),
             step = slice_bound(slice.get(), attr::step);
        if (!lower || !upper || !step) return {};
        index = Ref::checked(PySlice_New(lower->get(), upper->get(), step->get()));
    } else {
        index = literal_value(slice.get());
        if (!index || !PyLong_Check(index.get())) return {};
    }
    // An index out of range, such as [9], raises IndexError; it is cleared and the test is left
    // undecided.
    Ref item = Ref::steal(PyObject_GetItem(version.get(), index.get()));
    if (!item) clear_ordinary_error();
    return item;
}

// Only ordering and equality map to rich-compare opcodes; `is`, `in` and their negations stay
// undecided.
std::optional<int> comparison_op(PyObject* op) {
    switch (node_kind(op)) {
        case Kind::Eq: return Py_EQ;
        case Kind::NotEq: return Py_NE;
        case Kind::Lt: return Py_LT;
        case Kind::LtE: return Py_LE;
        case Kind::Gt: return Py_GT;
        case Kind::GtE: return Py_GE;
        default: return std::nullopt;
    }
}

// Compares only plain values (ints, strs, tuples of them, the version tuple), so no code of
// the analysed program runs.
std::optional<bool> compare(PyObject* left, PyObject* right, int op) {
    // An error, such as ordering a str against an int with `<`, is cleared and leaves the
    // comparison undecided; `==` on mismatched types simply gives False.
    const int result = PyObject_RichCompareBool(left, right, op);
    if (result < 0) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return result == 1;
}

std::optional<bool> static_truth(PyObject* test);

std::optional<bool> comparison_truth(PyObject* test) {
    Ref left = try_attr(test, attr::left), ops = try_attr(test, attr::ops), rights = try_attr(test, attr::comparators);
    if (!left || !ops || !rights || !PyList_Check(ops.get()) || !PyList_Check(rights.get())) return std::nullopt;
    // Chained comparisons such as `a < b < c` are left undecided.
    if (PyList_GET_SIZE(ops.get()) != 1 || PyList_GET_SIZE(rights.get()) != 1) return std::nullopt;
    const std::optional<int> op = comparison_op(PyList_GET_ITEM(ops.get(), 0));
    // The interpreter value must be on the left: `(3, 8) <= sys.version_info` is undecided.
    Ref value = interpreter_value(left.get());
    Ref literal = literal_value(PyList_GET_ITEM(rights.get(), 0));
    if (!op || !value || !literal) return std::nullopt;
    // A float, None or bytes literal leaves the test undecided, even though it is a constant.
    const bool plain = PyLong_CheckExact(literal.get()) || PyUnicode_CheckExact(literal.get()) ||
                       PyTuple_CheckExact(literal.get());
    return plain ? compare(value.get(), literal.get(), *op) : std::nullopt;
}

// `sys.platform.startswith("linux")` (or a tuple of prefixes).
std::optional<bool> prefix_truth(PyObject* test) {
    Ref func = try_attr(test, attr::func), arguments = try_attr(test, attr::args);
    if (!func || node_kind(func.get()) != Kind::Attribute || last_name(func.get()) != "startswith") return std::nullopt;
    Ref owner = try_attr(func.get(), attr::value);
    if (!owner || !is_sys_attribute(owner.get(), "platform")) return std::nullopt;
    if (!arguments || !PyList_Check(arguments.get()) || PyList_GET_SIZE(arguments.get()) != 1) return std::nullopt;
    Ref keywords = try_attr(test, attr::keywords);
    // Any keyword argument makes the call undecided.
    if (keywords && PyList_Check(keywords.get()) && PyList_GET_SIZE(keywords.get()) != 0) return std::nullopt;
    Ref prefix = literal_value(PyList_GET_ITEM(arguments.get(), 0));
    Ref platform = Ref::borrow(PySys_GetObject("platform"));
    if (!prefix || !platform || !PyUnicode_CheckExact(platform.get())) return std::nullopt;
    // str.startswith takes only a str or a tuple, so any other literal is refused before the call
    // is made.
    if (!PyUnicode_CheckExact(prefix.get()) && !PyTuple_CheckExact(prefix.get())) return std::nullopt;
    Ref result = Ref::steal(PyObject_CallMethod(platform.get(), "startswith", "O", prefix.get()));
    if (!result) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return result.get() == Py_True;
}

// Decided operands short-circuit even past undecided ones. On Linux, `sys.platform == "win32" and
// x` is False, while `sys.platform == "linux" and x` is undecided. If every operand is decided,
// `and` gives True and `or` gives False.
std::optional<bool> bool_op_truth(PyObject* test) {
    Ref op = try_attr(test, attr::op), values = try_attr(test, attr::values);
    if (!op || !values) return std::nullopt;
    const bool is_and = node_kind(op.get()) == Kind::And;
    bool undecided = false;
    for (Ref value : as_list(values.get())) {
        const std::optional<bool> truth = static_truth(value.get());
        if (!truth) undecided = true;
        else if (*truth != is_and) return *truth;  // a false operand of `and`, a true one of `or`
    }
    if (undecided) return std::nullopt;
    return is_and;
}

// The value of an `if` test on the running interpreter, when it depends on nothing else:
// comparisons of sys.version_info (or a part of it) and sys.platform with literals,
// sys.platform.startswith, and `not`, `and`, `or` of those.
std::optional<bool> static_truth(PyObject* test) {
    RecursionGuard guard;
    switch (node_kind(test)) {
        case Kind::Compare:
            return comparison_truth(test);
        case Kind::Call:
            return prefix_truth(test);
        case Kind::BoolOp:
            return bool_op_truth(test);
        case Kind::UnaryOp: {
            Ref op = try_attr(test, attr::op), operand = try_attr(test, attr::operand);
            if (!op || !operand || node_kind(op.get()) != Kind::Not) return std::nullopt;
            const std::optional<bool> truth = static_truth(operand.get());
            return truth ? std::optional<bool>(!*truth) : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// TYPE_CHECKING is tested before evaluation, so `if TYPE_CHECKING:` gets its own reach. `if not
// TYPE_CHECKING:` is not matched and ends up Maybe.
Reach if_reach(PyObject* statement) {
    Ref test = try_attr(statement, attr::test);
    if (!test) return Reach::Maybe;
    if (tests_type_checking(test.get())) return Reach::TypeChecking;
    const std::optional<bool> truth = static_truth(test.get());
    if (!truth) return Reach::Maybe;
    return *truth ? Reach::Always : Reach::Never;
}

}  // namespace

// Any dotted name ending in TYPE_CHECKING counts. A compound test such as `TYPE_CHECKING or DEBUG`
// does not.
bool tests_type_checking(PyObject* test) { return last_name(test) == "TYPE_CHECKING"; }

// Results combine by taking the later reach. For example, within(Maybe, Never) is Never and
// within(TypeChecking, Always) is TypeChecking. A class body and any other kind not listed keep
// the outer reach.
Reach body_reach(PyObject* node, Reach outer) {
    switch (node_kind(node)) {
        case Kind::If:
            return within(outer, if_reach(node));
        case Kind::Try:
        case Kind::TryStar:
            // Both `try` and `try*` bodies are Maybe only when a handler would swallow a failed
            // import.
            return has_import_fallback(node) ? within(outer, Reach::Maybe) : outer;
        case Kind::FunctionDef:
        case Kind::AsyncFunctionDef:
        case Kind::For:
        case Kind::AsyncFor:
        case Kind::While:
        case Kind::With:
        case Kind::AsyncWith:
            return within(outer, Reach::Maybe);
        default:
            return outer;
    }
}

}  // namespace vyr::jobs
