// Hooks for the analysis driver, so that the cost of an analysis can be split into its parts:
// the analysis of a tree parsed beforehand, and a rebuild of a finished document's containers
// the way the analysis builds them.
#include "analysis/driver.hpp"
#include "core/access.hpp"
#include "core/build.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>

namespace vyr::testing {
namespace {

// The document of `code` from `tree`, which the caller parsed and still holds.
PyObject* analyze_parsed_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("analyze_parsed", std::array{"code", "tree"}, args, nargs, kwnames);
        args::text_arg("code", a[0]);
        return analyze_parsed_module(a[0], a[1]);
    });
}
VYR_TEST_HOOK("analyze_parsed", analyze_parsed_hook)

// A new container for every dict and list of `value` (exact types), each dict a copy of the
// original with its container values replaced, as shaped records are filled; other values
// are shared.
Ref rebuilt(PyObject* value) {
    RecursionGuard guard(" while rebuilding a document");
    if (PyList_CheckExact(value)) {
        List list;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) list.append(rebuilt(PyList_GET_ITEM(value, i)));
        return list.take();
    }
    if (!PyDict_CheckExact(value)) return Ref::borrow(value);
    Dict copy(Ref::checked(PyDict_Copy(value)));
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(value, &pos, &key, &item)) {
        if (PyDict_CheckExact(item) || PyList_CheckExact(item)) copy.set(key, rebuilt(item));
    }
    return copy.take();
}

PyObject* rebuild_document_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("rebuild_document", std::array{"document"}, args, nargs, kwnames);
        return rebuilt(a[0]);
    });
}
VYR_TEST_HOOK("rebuild_document", rebuild_document_hook)

}  // namespace
}  // namespace vyr::testing
