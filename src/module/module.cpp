// The module object: init, the seven registered functions and the three attributes.
#include "analysis/driver.hpp"
#include "analysis/lookup.hpp"
#include "core/interned.hpp"
#include "jobs/request.hpp"
#include "module/arguments.hpp"
#include "module/boundary.hpp"
#include "system/crash_report.hpp"
#include "system/machine_info.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {
namespace {

// Exported as __version__ and used to build the release name.
constexpr const char* kVersion = "0.2.1";
constexpr const char* kAuthor = "Vyr Labs - Vyr Utils Python Package";
constexpr const char* kModuleDoc = "Fast Python AST analyzer for static analysis and test generation";

// Crash reporting is off unless a build sets a data source name here: an empty name keeps
// the client disabled, so nothing is ever sent from a user's machine.
constexpr const char* kCrashReportDataSourceName = "";

const std::string& release_name() {
    static const std::string name = std::string("vyr_utils@") + kVersion;
    return name;
}

// Copies the view into an owned string, because the views borrow the argument objects. nullopt
// stays nullopt.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// --- registered functions ---------------------------------------------------------------------

PyObject* send_async_job_request(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        // The order here is the call order, and a positional argument fills the slot at its index.
        static constexpr std::array<const char*, 9> params = {
            "submit_url", "_status_url_template", "headers", "file_path", "method",
            "user_config", "dependency_content", "dependency_filename", "_progress_callback"};
        const auto a = args::bind("send_async_job_request", params, args, nargs, kwnames);
        const std::string submit_url(args::text_arg("submit_url", a[0]));
        // The type checks run in parameter order, so the first ill-typed argument is the one
        // reported. The objects in a[3] and a[4] go into the job unconverted.
        args::text_arg("_status_url_template", a[1]);
        const auto headers = args::headers_arg("headers", a[2]);
        args::text_arg("file_path", a[3]);
        args::text_arg("method", a[4]);
        const auto dependency_content = args::optional_text_arg("dependency_content", a[6]);
        const auto dependency_filename = args::optional_text_arg("dependency_filename", a[7]);
        // The dependency texts are copied here, so JobArguments holds no view into the arguments.
        const jobs::JobArguments job{a[3], a[4], a[5], owned(dependency_content), owned(dependency_filename)};
        return jobs::send_async_job_request(submit_url, headers, job);
    });
}

PyObject* get_method_names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        // std::array{"file_path"} deduces std::array<const char*, 1>, which selects the template
        // bind and returns one slot.
        const auto a = args::bind("get_method_names", std::array{"file_path"}, args, nargs, kwnames);
        // The view is discarded. The call only rejects a non-str or unencodable argument before
        // the object itself is passed on.
        args::text_arg("file_path", a[0]);
        return vyr::get_method_names(a[0]);
    });
}

PyObject* get_machine_info(PyObject*, PyObject*) {
    // Under METH_NOARGS the second parameter is never used for arguments, so nothing is bound.
    return guarded_call([] { return collect_machine_info(); });
}

PyObject* analyze_python_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // With no -> Ref, the lambda's type is whatever the analysis call returns, and guarded_call
    // then calls release() on that value.
    return guarded_call([&] {
        const auto a = args::bind("analyze_python_file", std::array{"file_path"}, args, nargs, kwnames);
        args::text_arg("file_path", a[0]);
        return vyr::analyze_python_file(a[0]);
    });
}

PyObject* analyze_python_code(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("analyze_python_code", std::array{"code", "file_path"}, args, nargs, kwnames);
        args::text_arg("code", a[0]);
        // file_path may be None here. a[1] is passed on as the raw object.
        args::optional_text_arg("file_path", a[1]);
        return vyr::analyze_python_code(a[0], a[1]);
    });
}

PyObject* analyze_specific_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a =
            args::bind("analyze_specific_method", std::array{"file_path", "method_name"}, args, nargs, kwnames);
        args::text_arg("file_path", a[0]);
        args::text_arg("method_name", a[1]);
        return vyr::analyze_specific_method(a[0], a[1]);
    });
}

PyObject* count_test_methods(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("count_test_methods", std::array{"file_path"}, args, nargs, kwnames);
        args::text_arg("file_path", a[0]);
        return vyr::count_test_methods(a[0]);
    });
}

// --- registration --------------------------------------------------------------------------------

// The doc strings carry the signature line, "--" and an empty line, from which the
// interpreter derives __text_signature__.
PyMethodDef kMethods[] = {
    {"send_async_job_request", fast_call<&send_async_job_request>(), METH_FASTCALL | METH_KEYWORDS,
     "send_async_job_request(submit_url, _status_url_template, headers, file_path, method, user_config, "
     "dependency_content, dependency_filename, _progress_callback)\n--\n\n"},
    {"get_method_names", fast_call<&get_method_names>(), METH_FASTCALL | METH_KEYWORDS,
     "get_method_names(file_path)\n--\n\nGet method names from a Python file"},
    {"get_machine_info", get_machine_info, METH_NOARGS,
     "get_machine_info()\n--\n\nGet comprehensive machine information"},
    {"analyze_python_file", fast_call<&analyze_python_file>(), METH_FASTCALL | METH_KEYWORDS,
     "analyze_python_file(file_path)\n--\n\nAnalyze a Python file and return comprehensive analysis"},
    {"analyze_python_code", fast_call<&analyze_python_code>(), METH_FASTCALL | METH_KEYWORDS,
     "analyze_python_code(code, file_path)\n--\n\nAnalyze Python code from string"},
    {"analyze_specific_method", fast_call<&analyze_specific_method>(), METH_FASTCALL | METH_KEYWORDS,
     "analyze_specific_method(file_path, method_name)\n--\n\nAnalyze a specific method in a file"},
    {"count_test_methods", fast_call<&count_test_methods>(), METH_FASTCALL | METH_KEYWORDS,
     "count_test_methods(file_path)\n--\n\nCount test methods in a file"},
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 (not -1): the interpreter then calls the init function for every import that is
// not served from sys.modules, instead of copying a cached module dictionary, so the
// sub-interpreter check below always runs.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "vyr_utils", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module and the interpreter that created it; the module holds no per-interpreter state
// that could be shared safely, so other interpreters are refused.
PyObject* g_module = nullptr;
std::int64_t g_interpreter_id = -1;

// Each function gets the module as its self. PyModule_AddObjectRef adds its own reference, so the
// Ref still releases the one from PyCFunction_NewEx. The loop stops at the first failure, with the
// error set.
bool add_functions(PyObject* module) {
    for (PyMethodDef* def = kMethods; def->ml_name != nullptr; ++def) {
        Ref function = Ref::steal(PyCFunction_NewEx(def, module, nullptr));
        if (!function || PyModule_AddObjectRef(module, def->ml_name, function.get()) < 0) return false;
    }
    return true;
}

// Stops at the first failed constant. __doc__ is set here because kModule carries a null doc.
bool add_attributes(PyObject* module) {
    return PyModule_AddStringConstant(module, "__version__", kVersion) == 0 &&
           PyModule_AddStringConstant(module, "__author__", kAuthor) == 0 &&
           PyModule_AddStringConstant(module, "__doc__", kModuleDoc) == 0;
}

PyObject* create_module() {
    // A negative id means the lookup failed with an error set.
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) return nullptr;
    // The first successful init fixes the interpreter, and any other interpreter is refused from
    // then on.
    if (g_interpreter_id >= 0 && interpreter != g_interpreter_id) {
        PyErr_SetString(PyExc_ImportError, "vyr_utils does not support sub-interpreters");
        return nullptr;
    }
    // A repeated init in the same interpreter returns a new reference to the existing module, so
    // interning, the panic type and the functions are set up once.
    if (g_module != nullptr) return Ref::borrow(g_module).release();

    // Both steps keep process-wide state and run before the module exists. A failure returns with
    // their error set.
    if (!interned::intern_all() || !init_panic_type("vyr_utils.PanicException")) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&kModule));
    if (!module) return nullptr;

    // The client lives only for this init. On failure it captures a message before the partial
    // module is released; on success it is closed.
    crash::Client crash_reporter(kCrashReportDataSourceName, release_name());
    const bool complete = add_functions(module.get()) && add_attributes(module.get());
    if (!complete) {
        crash_reporter.capture_message("error", "vyr_utils failed to initialise");
        return nullptr;  // the partial module is released; the error is already set
    }
    crash_reporter.close();

    // Set only after a complete module exists, so a failed init leaves both unset and a later
    // import tries again.
    g_interpreter_id = interpreter;
    // This extra reference is never dropped, which keeps the module alive for the repeated-import
    // path above.
    g_module = Ref::borrow(module.get()).release();  // kept for repeated imports
    return module.release();
}

}  // namespace
}  // namespace vyr

// Any C++ exception from create_module, such as an allocation failure while building the release
// name, becomes an ImportError here. None crosses into the interpreter.
PyMODINIT_FUNC PyInit_vyr_utils(void) {
    try {
        return vyr::create_module();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_ImportError, "vyr_utils failed to initialise: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "vyr_utils failed to initialise");
    }
    return nullptr;
}
