// _vyr_testing: a private module that exposes the building blocks of vyr_utils to its test
// suite (node access, tolerant readers, percentages, the panic boundary and the crash-report
// address parser). It is not part of the public interface.
#include "core/access.hpp"
#include "core/build.hpp"
#include "core/interned.hpp"
#include "module/arguments.hpp"
#include "module/boundary.hpp"
#include "system/crash_report.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace vyr {
namespace {

PyObject* t_truncated_percentage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("truncated_percentage", std::array{"a", "b"}, args, nargs, kwnames);
        const long long x = PyLong_AsLongLong(a[0]);
        const long long y = PyLong_AsLongLong(a[1]);
        if (PyErr_Occurred()) throw_pending();
        return py_int(truncated_percentage(x, y));
    });
}

PyObject* t_flag_of(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("flag_of", std::array{"value", "default"}, args, nargs, kwnames);
        return py_bool(flag_of(a[0], a[1] == Py_True));
    });
}

PyObject* t_int_of(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("int_of", std::array{"value"}, args, nargs, kwnames);
        return py_int(int_of(a[0]));
    });
}

PyObject* t_node_kind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("node_kind", std::array{"node"}, args, nargs, kwnames);
        const std::string_view name = node_kind_name(a[0]);
        const bool known = node_kind(a[0]) != Kind::Other;
        Ref pair = Ref::checked(PyTuple_New(2));
        PyTuple_SET_ITEM(pair.get(), 0, py_text(name).release());
        PyTuple_SET_ITEM(pair.get(), 1, py_bool(known).release());
        return pair;
    });
}

PyObject* t_dotted_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("dotted_name", std::array{"node"}, args, nargs, kwnames);
        return py_text(dotted_name(a[0]));
    });
}

PyObject* t_raise_native_exception(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("raise_native_exception", std::array{"message"}, args, nargs, kwnames);
        throw std::runtime_error(std::string(args::text_arg("message", a[0])));
    });
}

PyObject* t_parse_data_source_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("parse_data_source_name", std::array{"text"}, args, nargs, kwnames);
        const auto dsn = crash::parse_data_source_name(args::text_arg("text", a[0]));
        if (!dsn) return none();
        Dict out;
        Ref k_key = py_text("public_key"), k_host = py_text("host"), k_project = py_text("project"),
            k_endpoint = py_text("endpoint");
        out.set(k_key.get(), py_text(dsn->public_key));
        out.set(k_host.get(), py_text(dsn->host));
        out.set(k_project.get(), py_text(dsn->project));
        out.set(k_endpoint.get(), py_text(dsn->endpoint()));
        return out.take();
    });
}

template <auto Fn>
constexpr PyCFunction fast_call() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"truncated_percentage", fast_call<&t_truncated_percentage>(), kFast, nullptr},
    {"flag_of", fast_call<&t_flag_of>(), kFast, nullptr},
    {"int_of", fast_call<&t_int_of>(), kFast, nullptr},
    {"node_kind", fast_call<&t_node_kind>(), kFast, nullptr},
    {"dotted_name", fast_call<&t_dotted_name>(), kFast, nullptr},
    {"raise_native_exception", fast_call<&t_raise_native_exception>(), kFast, nullptr},
    {"parse_data_source_name", fast_call<&t_parse_data_source_name>(), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_vyr_testing", "Test hooks of vyr_utils (private).", -1, kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vyr

PyMODINIT_FUNC PyInit__vyr_testing(void) {
    if (!vyr::interned::intern_all() || !vyr::init_panic_type("_vyr_testing.PanicException")) return nullptr;
    return PyModule_Create(&vyr::kModule);
}
