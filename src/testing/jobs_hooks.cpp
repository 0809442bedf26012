// Hooks for the job pipeline: the submission on its own, and the time bounds of an exchange.
#include "core/build.hpp"
#include "jobs/submission.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string>

namespace vyr::testing {
namespace {

PyObject* submit_job_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("submit_job", std::array{"body", "submit_url", "headers"}, args, nargs, kwnames);
        const std::string_view body = args::text_arg("body", a[0]);
        const std::string url(args::text_arg("submit_url", a[1]));
        return jobs::submit_job(body, url, args::headers_arg("headers", a[2]));
    });
}
VYR_TEST_HOOK("submit_job", submit_job_hook)

// Replaces the bounds (milliseconds) for the whole process; returns the previous ones.
PyObject* set_exchange_bounds_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("set_exchange_bounds", std::array{"connect_ms", "total_ms"}, args, nargs, kwnames);
        const long long connect = PyLong_AsLongLong(a[0]);
        const long long total = PyLong_AsLongLong(a[1]);
        if (PyErr_Occurred()) throw_pending();
        const jobs::ExchangeBounds previous = jobs::exchange_bounds();
        jobs::set_exchange_bounds({std::chrono::milliseconds(connect), std::chrono::milliseconds(total)});
        return Ref::checked(Py_BuildValue("(LL)", static_cast<long long>(previous.connect.count()),
                                          static_cast<long long>(previous.total.count())));
    });
}
VYR_TEST_HOOK("set_exchange_bounds", set_exchange_bounds_hook)

}  // namespace
}  // namespace vyr::testing
