// Hooks for the type core: annotation rendering, the textual tests on type strings, value
// inference and the compatibility test.
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/build.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::testing {
namespace {

// Each view is copied into a new Python str in input order; an empty vector gives an empty list.
Ref text_list(const std::vector<std::string_view>& items) {
    List list;
    for (std::string_view item : items) list.append_text(item);
    return list.take();
}

// Every textual test and derived value of one type string, as a dict keyed by function name.
PyObject* type_tests_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // All tests run on the same string in one call, so a test can compare their answers side by
    // side.
    return guarded_call([&] {
        const auto a = args::bind("type_tests", std::array{"text"}, args, nargs, kwnames);
        const std::string_view t = args::text_arg("text", a[0]);
        // A plain dict keeps insertion order, so the keys come back in the order the put calls
        // below run.
        Ref result = Ref::checked(PyDict_New());
        // Each value is passed as a Ref, so the dict takes its own reference and the temporary
        // releases its one when the call ends.
        auto put = [&](const char* name, const Ref& value) {
            // PyDict_SetItemString returns a negative value on failure; the pending error is then
            // raised so that no key is left out silently.
            if (PyDict_SetItemString(result.get(), name, value.get()) < 0) throw_pending();
        };
        put("is_optional", py_bool(types::is_optional_type(t)));
        put("is_generic", py_bool(types::is_generic_type(t)));
        put("is_union", py_bool(types::is_union_type(t)));
        put("is_literal", py_bool(types::is_literal_type(t)));
        put("is_protocol", py_bool(types::is_protocol_type(t)));
        put("is_callable", py_bool(types::is_callable_type(t)));
        put("base_type", py_text(types::base_type_of(t)));
        // nesting_depth and parameter_count come back as ints through py_int; the other derived
        // values are text or lists of text.
        put("nesting_depth", py_int(types::nesting_depth_of(t)));
        put("parameter_count", py_int(types::parameter_count_of(t)));
        // union_members and split_top_level return views into t; they are copied into Python
        // strings while the argument string still holds the text.
        put("union_members", text_list(types::union_members(t)));
        put("split_top_level", text_list(types::split_top_level(t)));
        return result;
    });
}
VYR_TEST_HOOK("type_tests", type_tests_hook)

PyObject* analyze_type_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("analyze_type", std::array{"text"}, args, nargs, kwnames);
        // The record from analyze_type is handed over with take, so the caller gets the only owned
        // reference.
        return types::analyze_type(args::text_arg("text", a[0])).take();
    });
}
VYR_TEST_HOOK("analyze_type", analyze_type_hook)

PyObject* annotation_text_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("annotation_text", std::array{"node"}, args, nargs, kwnames);
        // The node is passed as given; which node kinds annotation_text accepts is decided there.
        return py_text(types::annotation_text(a[0]));
    });
}
VYR_TEST_HOOK("annotation_text", annotation_text_hook)

PyObject* slice_text_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("slice_text", std::array{"node"}, args, nargs, kwnames);
        return py_text(types::slice_text(a[0]));
    });
}
VYR_TEST_HOOK("slice_text", slice_text_hook)

PyObject* literal_value_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("literal_value", std::array{"node"}, args, nargs, kwnames);
        // literal_value already returns a Python object, so it is returned without conversion.
        return types::literal_value(a[0]);
    });
}
VYR_TEST_HOOK("literal_value", literal_value_hook)

PyObject* infer_type_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("infer_type", std::array{"node"}, args, nargs, kwnames);
        return py_text(types::infer_type(a[0]));
    });
}
VYR_TEST_HOOK("infer_type", infer_type_hook)

PyObject* runtime_type_name_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("runtime_type_name", std::array{"name"}, args, nargs, kwnames);
        return py_text(types::runtime_type_name(args::text_arg("name", a[0])));
    });
}
VYR_TEST_HOOK("runtime_type_name", runtime_type_name_hook)

PyObject* types_compatible_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("types_compatible", std::array{"annotation", "inferred"}, args, nargs, kwnames);
        // The two strings are passed in the order annotation, then inferred, matching the hook's
        // keyword names.
        return py_bool(types::types_compatible(args::text_arg("annotation", a[0]), args::text_arg("inferred", a[1])));
    });
}
VYR_TEST_HOOK("types_compatible", types_compatible_hook)

}  // namespace
}  // namespace vyr::testing
