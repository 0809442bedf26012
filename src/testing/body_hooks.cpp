// Hooks for the body analysis: the BodyAnalysis of the first function in a snippet, and of a
// function node built by hand.
#include "analysis/body/body.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/parse.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>

namespace vyr::testing {
namespace {

// analyze_body(source): parses `source` and analyses the first function definition found
// directly in the module body, under the function's own name.
PyObject* analyze_body_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("analyze_body", std::array{"source"}, args, nargs, kwnames);
        args::text_arg("source", a[0]);
        ParseOutcome parsed = parse_module(a[0]);
        if (!parsed.tree) raise(PyExc_SyntaxError, parsed.error.c_str());
        Ref statements = get_attr(parsed.tree.get(), attr::body);
        for (Ref stmt : as_list(statements.get())) {
            const Kind kind = node_kind(stmt.get());
            if (kind != Kind::FunctionDef && kind != Kind::AsyncFunctionDef) continue;
            Ref name = get_attr(stmt.get(), attr::name);
            return body::analyze_body(stmt.get(), text_of(name.get())).take();
        }
        raise(PyExc_ValueError, "the source defines no function");
    });
}
VYR_TEST_HOOK("analyze_body", analyze_body_hook)

// analyze_body_node(node, name): the BodyAnalysis of any node, as the function named `name`.
PyObject* analyze_body_node_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("analyze_body_node", std::array{"node", "name"}, args, nargs, kwnames);
        return body::analyze_body(a[0], args::text_arg("name", a[1])).take();
    });
}
VYR_TEST_HOOK("analyze_body_node", analyze_body_node_hook)

}  // namespace
}  // namespace vyr::testing
