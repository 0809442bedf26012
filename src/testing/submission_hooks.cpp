// Hooks for the job submission: the method source, the request as it would be posted, the
// submission on its own, and the time bounds of an exchange.
#include "core/build.hpp"
#include "analysis/lookup.hpp"
#include "jobs/method_source.hpp"
#include "jobs/request.hpp"
#include "jobs/submission.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string>

namespace vyr::testing {
namespace {

// The method source as a job carries it: cut out of the definition the method lookup chose.
PyObject* method_source_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("method_source", std::array{"file_path", "method"}, args, nargs, kwnames);
        const std::string file_path(args::text_arg("file_path", a[0]));
        args::text_arg("method", a[1]);
        Ref lookup = analyze_specific_method(a[0], a[1]);
        return py_text(jobs::method_source_of(lookup.get(), file_path, a[1]));
    });
}
VYR_TEST_HOOK("method_source", method_source_hook)

// The serialized JobRequest for the arguments of send_async_job_request that shape it.
PyObject* job_request_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        static constexpr std::array<const char*, 5> params = {"file_path", "method", "user_config",
                                                              "dependency_content", "dependency_filename"};
        const auto a = args::bind("job_request", params, args, nargs, kwnames);
        args::text_arg("file_path", a[0]);
        args::text_arg("method", a[1]);
        const auto content = args::optional_text_arg("dependency_content", a[3]);
        const auto filename = args::optional_text_arg("dependency_filename", a[4]);
        const jobs::JobArguments job{a[0], a[1], a[2], content ? std::optional<std::string>(*content) : std::nullopt,
                                     filename ? std::optional<std::string>(*filename) : std::nullopt};
        return py_text(json::dump(jobs::build_job_request(job)));
    });
}
VYR_TEST_HOOK("job_request", job_request_hook)

PyObject* module_import_summary_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("module_import_summary", std::array{"document"}, args, nargs, kwnames);
        return py_text(json::dump(jobs::module_import_summary(a[0])));
    });
}
VYR_TEST_HOOK("module_import_summary", module_import_summary_hook)

PyObject* submit_job_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("submit_job", std::array{"body", "submit_url", "headers"}, args, nargs, kwnames);
        const std::string_view body = args::text_arg("body", a[0]);
        const std::string url(args::text_arg("submit_url", a[1]));
        return jobs::submit_job(body, url, args::headers_arg("headers", a[2]));
    });
}
VYR_TEST_HOOK("submit_job", submit_job_hook)

// Submits {"note": <the bytes as text>}: bytes that are not UTF-8 make a request that cannot be
// serialized.
PyObject* submit_note_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("submit_note", std::array{"note", "submit_url"}, args, nargs, kwnames);
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(a[0], &data, &size) < 0) throw_pending();
        const std::string url(args::text_arg("submit_url", a[1]));
        json::Value request = {{"note", std::string(data, static_cast<std::size_t>(size))}};
        return jobs::submit_request(std::move(request), url, std::nullopt);
    });
}
VYR_TEST_HOOK("submit_note", submit_note_hook)

// Replaces the bounds (milliseconds) for the whole process; returns the previous ones.
PyObject* set_exchange_bounds_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("set_exchange_bounds", std::array{"connect_ms", "total_ms"}, args, nargs, kwnames);
        const long long connect = PyLong_AsLongLong(a[0]);
        if (PyErr_Occurred()) throw_pending();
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
