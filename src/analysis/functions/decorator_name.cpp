/*
 * Reduces a decorator expression to one bare identifier by following nested calls down to a name
 * or an attribute. Any other expression kind gives its node kind in angle brackets.
 */
#include "analysis/functions/decorator_name.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr::functions {

std::string decorator_name(PyObject* expr) {
    // Calls nest (`@a()()`); follow `func` iteratively rather than recursing.
    NodeChain current(expr, "call chain");
    for (;;) {
        switch (node_kind(current.get())) {
            case Kind::Name: {
                Ref id = get_attr(current.get(), attr::id);
                return std::string(text_of(id.get()));
            }
            // Only the last segment is kept, so `@pkg.mod.route` gives "route".
            case Kind::Attribute: {
                Ref name = get_attr(current.get(), attr::attr);
                return std::string(text_of(name.get()));
            }
            // For `@a.b()()` the outer Call's func is the inner Call, whose func is Attribute a.b,
            // so the loop returns "b".
            case Kind::Call:
                current.advance(get_attr(current.get(), attr::func));
                continue;
            // For example, `@handlers[0]` gives "<Subscript>".
            default: {
                const std::string kind = node_kind_name(current.get());
                std::string out;
                out.reserve(kind.size() + 2);
                out.append(1, '<').append(kind).append(1, '>');
                return out;
            }
        }
    }
}

}  // namespace vyr::functions
