#include "detectors/arguments.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr::detect {
namespace {

ArgValue value_of(PyObject* expr) {
    RecursionGuard guard;
    ArgValue out;
    switch (node_kind(expr)) {
        case Kind::Constant: {
            Ref value = get_attr(expr, attr::value);
            if (PyUnicode_Check(value.get())) {
                out.type = ArgValue::Type::String;
                out.text = text_of(value.get());
            } else {
                out.type = ArgValue::Type::Constant;
                out.constant = std::move(value);
            }
            break;
        }
        case Kind::Name: {
            Ref id = get_attr(expr, attr::id);
            out.type = ArgValue::Type::Reference;
            out.text = text_of(id.get());
            break;
        }
        case Kind::Attribute:
            out.type = ArgValue::Type::Reference;
            out.text = dotted_name(expr);
            break;
        case Kind::List:
        case Kind::Tuple: {
            Ref elts = get_attr(expr, attr::elts);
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
    Ref args = get_attr(decorator_expr, attr::args);
    for (Ref arg : as_list(args.get())) out.args.push_back(value_of(arg.get()));
    Ref keywords = get_attr(decorator_expr, attr::keywords);
    for (Ref keyword : as_list(keywords.get())) {
        Ref name = get_attr(keyword.get(), attr::arg);
        if (name.is_none()) continue;  // **mapping
        Ref value = get_attr(keyword.get(), attr::value);
        out.kwargs.emplace_back(std::string(text_of(name.get())), value_of(value.get()));
    }
    return out;
}

}  // namespace vyr::detect
