#include "detectors/arguments.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr::detect {
namespace {

// The UTF-8 text of `obj` when it is a str that has one; false otherwise (a lone surrogate
// has no UTF-8 form), with no error left pending.
bool utf8_text(PyObject* obj, std::string& out) noexcept {
    if (obj == nullptr || !PyUnicode_Check(obj)) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// Reads are tolerant: a missing field or a value of the wrong type gives Nothing.
ArgValue value_of(PyObject* expr) {
    RecursionGuard guard;
    ArgValue out;
    switch (node_kind(expr)) {
        case Kind::Constant: {
            Ref value = try_attr(expr, attr::value);
            if (!value) break;
            if (!PyUnicode_Check(value.get())) {
                out.type = ArgValue::Type::Constant;
                out.constant = std::move(value);
            } else if (utf8_text(value.get(), out.text)) {
                out.type = ArgValue::Type::String;
            }
            break;
        }
        case Kind::Name: {
            Ref id = try_attr(expr, attr::id);
            if (utf8_text(id.get(), out.text)) out.type = ArgValue::Type::Reference;
            break;
        }
        case Kind::Attribute:
            out.type = ArgValue::Type::Reference;
            out.text = dotted_name(expr);
            break;
        case Kind::List:
        case Kind::Tuple: {
            Ref elts = try_attr(expr, attr::elts);
            out.type = ArgValue::Type::List;
            for (Ref item : as_list(elts.get())) out.items.push_back(value_of(item.get()));
            break;
        }
        default:
            break;
    }
    return out;
}

}  // namespace

CallArguments call_arguments(PyObject* decorator_expr) {
    CallArguments out;
    if (decorator_expr == nullptr || node_kind(decorator_expr) != Kind::Call) return out;
    Ref args = try_attr(decorator_expr, attr::args);
    for (Ref arg : as_list(args.get())) out.args.push_back(value_of(arg.get()));
    Ref keywords = try_attr(decorator_expr, attr::keywords);
    for (Ref keyword : as_list(keywords.get())) {
        Ref name = try_attr(keyword.get(), attr::arg);
        std::string text;
        if (!utf8_text(name.get(), text)) continue;  // **mapping (arg None), or unreadable
        Ref value = try_attr(keyword.get(), attr::value);
        out.kwargs.emplace_back(std::move(text), value ? value_of(value.get()) : ArgValue{});
    }
    return out;
}

}  // namespace vyr::detect
