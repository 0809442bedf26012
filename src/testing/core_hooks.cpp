// Hooks for the node-access layer, the module boundary and the crash-report client.
#include "core/access.hpp"
#include "core/build.hpp"
#include "module/arguments.hpp"
#include "system/crash_report.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace vyr::testing {
namespace {

PyObject* truncated_percentage_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("truncated_percentage", std::array{"a", "b"}, args, nargs, kwnames);
        const long long x = PyLong_AsLongLong(a[0]);
        const long long y = PyLong_AsLongLong(a[1]);
        // One check after both conversions covers a failure of either. PyLong_AsLongLong signals a
        // non-integer or an out-of-range value with a pending error, which throw_pending raises.
        if (PyErr_Occurred()) throw_pending();
        return py_int(truncated_percentage(x, y));
    });
}
VYR_TEST_HOOK("truncated_percentage", truncated_percentage_hook)

PyObject* flag_of_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("flag_of", std::array{"value", "default"}, args, nargs, kwnames);
        // The default is true only for the True singleton itself; any other object, including 1,
        // means false.
        return py_bool(flag_of(a[0], a[1] == Py_True));
    });
}
VYR_TEST_HOOK("flag_of", flag_of_hook)

PyObject* int_of_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("int_of", std::array{"value"}, args, nargs, kwnames);
        return py_int(int_of(a[0]));
    });
}
VYR_TEST_HOOK("int_of", int_of_hook)

// (class name, whether it is a known ast kind)
PyObject* node_kind_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("node_kind", std::array{"node"}, args, nargs, kwnames);
        const std::string name = node_kind_name(a[0]);
        // Kind::Other is the kind node_kind gives a node it does not recognise, so `known` is
        // false only for those.
        const bool known = node_kind(a[0]) != Kind::Other;
        // "s#" takes the name with an explicit length, and "O" adds a new reference to the bool,
        // so the tuple owns both items.
        return Ref::checked(Py_BuildValue("(s#O)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                          known ? Py_True : Py_False));
    });
}
VYR_TEST_HOOK("node_kind", node_kind_hook)

PyObject* dotted_name_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("dotted_name", std::array{"node"}, args, nargs, kwnames);
        return py_text(dotted_name(a[0]));
    });
}
VYR_TEST_HOOK("dotted_name", dotted_name_hook)

PyObject* raise_native_exception_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("raise_native_exception", std::array{"message"}, args, nargs, kwnames);
        // A plain C++ exception rather than a Python error, so that guarded_call's handling of
        // native exceptions can be exercised.
        throw std::runtime_error(std::string(args::text_arg("message", a[0])));
    });
}
VYR_TEST_HOOK("raise_native_exception", raise_native_exception_hook)

// The parsed data source name as a dict, or None when it is empty or malformed.
PyObject* parse_data_source_name_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("parse_data_source_name", std::array{"text"}, args, nargs, kwnames);
        const auto dsn = crash::parse_data_source_name(args::text_arg("text", a[0]));
        // An empty or malformed text yields no value from parse_data_source_name, which becomes
        // None.
        if (!dsn) return none();
        // Every text is passed with its length ("s#"), so the views need not end in NUL.
        return Ref::checked(Py_BuildValue("{s:s#,s:s#,s:s#,s:s#}",                                    //
                                          "public_key", dsn->public_key.data(), (Py_ssize_t)dsn->public_key.size(),  //
                                          "host", dsn->host.data(), (Py_ssize_t)dsn->host.size(),                    //
                                          "project", dsn->project.data(), (Py_ssize_t)dsn->project.size(),           //
                                          "endpoint", dsn->endpoint().data(), (Py_ssize_t)dsn->endpoint().size()));
    });
}
VYR_TEST_HOOK("parse_data_source_name", parse_data_source_name_hook)

// Starts a client with `dsn`, captures `message` and closes it (sending what was queued).
PyObject* send_crash_report_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("send_crash_report", std::array{"dsn", "message"}, args, nargs, kwnames);
        crash::Client client(args::text_arg("dsn", a[0]), "vyr_utils@test");
        // Read before capturing, so the hook reports whether the client came up enabled for this
        // dsn, whatever the capture then does.
        const bool enabled = client.enabled();
        client.capture_message("error", args::text_arg("message", a[1]));
        client.close();
        return py_bool(enabled);
    });
}
VYR_TEST_HOOK("send_crash_report", send_crash_report_hook)

}  // namespace
}  // namespace vyr::testing
