/*
 * Gathers, once per function node, what the detectors read: each decorator's name, whether it is a
 * call, and its expression; the dotted callee of each top-level body statement whose value is a
 * call; and the body list. The Ref members keep those lists alive while a FunctionView points into
 * them.
 */
#include "detectors/function_view.hpp"

#include "analysis/functions/decorator_name.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr::detect {

FunctionFacts::FunctionFacts(PyObject* node, std::string_view name, bool is_async)
    : node_(node), name_(name), is_async_(is_async) {
    decorator_list_ = get_attr(node, attr::decorator_list);
    for (Ref expr : as_list(decorator_list_.get())) {
        decorators_.push_back(
            {functions::decorator_name(expr.get()), node_kind(expr.get()) == Kind::Call, expr.get()});
    }
    // Calls made directly by the statements of the body (nested blocks are not entered).
    body_ = get_attr(node, attr::body);
    for (Ref stmt : as_list(body_.get())) {
        Ref value = try_attr(stmt.get(), attr::value);
        if (!value || node_kind(value.get()) != Kind::Call) continue;
        Ref func = get_attr(value.get(), attr::func);
        calls_.push_back(dotted_name(func.get()));
    }
}

FunctionView FunctionFacts::view() const noexcept {
    return FunctionView{node_, name_, is_async_, decorators_, body_.get(), calls_, &body_walk_};
}

}  // namespace vyr::detect
