// Hooks for the class analysis: the class type summary over a record of any shape, so that
// its tolerance of missing and malformed entries can be exercised directly.
#include "analysis/classes/classes.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>

namespace vyr::testing {
namespace {

PyObject* class_type_summary_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("class_type_summary", std::array{"record"}, args, nargs, kwnames);
        return classes::class_type_summary(a[0]).take();
    });
}
VYR_TEST_HOOK("class_type_summary", class_type_summary_hook)

}  // namespace
}  // namespace vyr::testing
