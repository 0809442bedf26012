// The expression walker: visits one expression and the sub-expressions it descends into, and
// records awaits, walrus use, the decision points of conditional expressions and boolean
// chains, comprehensions, f-strings, large literals and (through walk_call) calls.
#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "core/attrs.hpp"

#include <cstdint>
#include <limits>

namespace vyr::body {
namespace {

constexpr std::int64_t kLargeStringBytes = 100;
constexpr std::int64_t kLargeIntMagnitude = 1'000'000;

void walk_field(PyObject* node, PyObject* field, Accumulators& acc) {
    Ref value = get_attr(node, field);
    walk_expression(value.get(), acc);
}

void walk_each(PyObject* node, PyObject* field, Accumulators& acc) {
    Ref items = get_attr(node, field);
    for (Ref item : as_list(items.get())) walk_expression(item.get(), acc);
}

// The class name of an object, as `type(obj).__name__` gives it for builtin and heap types.
std::string_view class_name_of(PyObject* obj) noexcept {
    const std::string_view full = Py_TYPE(obj)->tp_name;
    const auto dot = full.rfind('.');
    return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

// The length of `s` encoded as UTF-8, counted without encoding it; -1 when it holds a lone
// surrogate and so has no UTF-8 form. Strings too short to exceed `limit` bytes give 0.
std::int64_t utf8_length_beyond(PyObject* s, std::int64_t limit) noexcept {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
    if (PyUnicode_IS_ASCII(s)) return length;
    if (static_cast<std::int64_t>(length) * 4 <= limit) return 0;
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    std::int64_t bytes = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return -1;
        } else if (c < 0x10000) {
            bytes += 3;
        } else {
            bytes += 4;
        }
    }
    return bytes;
}

PyObject* comprehension_type(Kind kind) noexcept {
    switch (kind) {
        case Kind::ListComp: return body_text::list_comp;
        case Kind::DictComp: return body_text::dict_comp;
        case Kind::SetComp: return body_text::set_comp;
        case Kind::GeneratorExp: return body_text::generator;
        default: return nullptr;
    }
}

}  // namespace

// Records a str constant longer than 100 UTF-8 bytes, or an int constant whose magnitude
// exceeds 1,000,000 within the signed 64-bit range. The smallest 64-bit value has no
// representable magnitude and is not recorded; neither are bools, floats or bytes.
void check_large_literal(PyObject* constant, PyObject* v, Accumulators& acc) {
    if (v == nullptr) return;
    if (PyUnicode_Check(v)) {
        if (!PyUnicode_CheckExact(v) && class_name_of(v) != "str") return;
        const std::int64_t bytes = utf8_length_beyond(v, kLargeStringBytes);
        if (bytes <= kLargeStringBytes) return;
        Dict record;
        record.set(body_key::type, body_text::string);
        record.set(body_key::size, py_int(bytes));
        record.set(body_key::line_number, line_number_of(constant));
        acc.large_literals.append(record);
        return;
    }
    if (!PyLong_Check(v)) return;
    if (!PyLong_CheckExact(v) && class_name_of(v) != "int") return;  // bool and other subclasses
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0) return;
    if (number == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return;
    }
    if (number == std::numeric_limits<long long>::min()) return;
    if ((number < 0 ? -number : number) <= kLargeIntMagnitude) return;
    Dict record;
    record.set(body_key::type, body_text::int_);
    record.set(body_key::value, v);
    record.set(body_key::line_number, line_number_of(constant));
    acc.large_literals.append(record);
}

void record_comprehension(PyObject* node, Kind kind, Accumulators& acc) {
    PyObject* type = comprehension_type(kind);
    if (type == nullptr) return;
    Dict record;
    record.set(body_key::type, type);
    record.set(body_key::line_number, line_number_of(node));
    Ref generators = get_attr(node, attr::generators);
    if (PyList_Check(generators.get())) {
        bool filtered = false;
        for (Ref clause : as_list(generators.get())) {
            Ref ifs = get_attr(clause.get(), attr::ifs);
            if (PyList_Check(ifs.get()) && PyList_GET_SIZE(ifs.get()) > 0) {
                record.set(body_key::if_clauses, py_int(PyList_GET_SIZE(ifs.get())));
                filtered = true;
            }
        }
        record.set_bool(body_key::has_if_clause, filtered);
        record.set(body_key::nesting_depth, py_int(PyList_GET_SIZE(generators.get())));
        // Only the first clause's iterable runs in this function's scope.
        if (!acc.has_yield && PyList_GET_SIZE(generators.get()) > 0)
            note_yields(try_attr(PyList_GET_ITEM(generators.get(), 0), attr::iter).get(), acc);
    }
    acc.comprehensions.append(record);
}

void walk_expression(PyObject* expr, Accumulators& acc) {
    RecursionGuard guard;
    const Kind kind = node_kind(expr);
    switch (kind) {
        case Kind::Name:
            return;
        case Kind::Constant: {
            Ref value = try_attr(expr, attr::value);
            return check_large_literal(expr, value.get(), acc);
        }
        case Kind::Call:
            return walk_call(expr, acc);
        case Kind::Attribute:
            return walk_field(expr, attr::value, acc);
        case Kind::Subscript:
            walk_field(expr, attr::value, acc);
            return walk_field(expr, attr::slice, acc);
        case Kind::BinOp:
            walk_field(expr, attr::left, acc);
            return walk_field(expr, attr::right, acc);
        case Kind::Compare:
            walk_field(expr, attr::left, acc);
            return walk_each(expr, attr::comparators, acc);
        case Kind::BoolOp: {
            Ref values = get_attr(expr, attr::values);
            if (PyList_Check(values.get()) && PyList_GET_SIZE(values.get()) >= 2)
                acc.cyclomatic += PyList_GET_SIZE(values.get()) - 1;
            for (Ref item : as_list(values.get())) walk_expression(item.get(), acc);
            return;
        }
        case Kind::UnaryOp:
            return walk_field(expr, attr::operand, acc);
        case Kind::Tuple:
        case Kind::List:
        case Kind::Set:
            return walk_each(expr, attr::elts, acc);
        case Kind::Dict: {
            walk_each(expr, attr::values, acc);
            if (!acc.has_yield) note_yields(try_attr(expr, attr::keys).get(), acc);  // keys are not walked
            return;
        }
        case Kind::JoinedStr:
            acc.has_fstring = true;
            return walk_each(expr, attr::values, acc);
        case Kind::FormattedValue:
            walk_field(expr, attr::value, acc);
            if (!acc.has_yield) note_yields(try_attr(expr, attr::format_spec).get(), acc);
            return;
        case Kind::IfExp:
            acc.cyclomatic += 1;
            walk_field(expr, attr::test, acc);
            walk_field(expr, attr::body, acc);
            return walk_field(expr, attr::orelse, acc);
        case Kind::Await:
            acc.await_count += 1;
            return walk_field(expr, attr::value, acc);
        case Kind::NamedExpr:
            acc.walrus_count += 1;
            return walk_field(expr, attr::value, acc);
        case Kind::ListComp:
        case Kind::DictComp:
        case Kind::SetComp:
        case Kind::GeneratorExp: {
            record_comprehension(expr, kind, acc);
            if (kind == Kind::DictComp) return;  // it has key and value, no elt
            Ref elt = try_attr(expr, attr::elt);
            if (elt) walk_expression(elt.get(), acc);
            return;
        }
        case Kind::Yield:
        case Kind::YieldFrom:
            // A yield anywhere in the function's own expressions makes it a generator; what
            // it yields is not walked.
            acc.has_yield = true;
            return;
        default:
            // Lambdas, starred items, slices and kinds the walker does not descend into.
            note_yields(expr, acc);
            return;
    }
}

}  // namespace vyr::body
