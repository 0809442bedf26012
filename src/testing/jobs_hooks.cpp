// Hooks for the job pipeline's project documents: the root search, the project structure,
// the file import facts, the test import context and the import instructions. Documents come
// back as Python objects read from their JSON text, so the key order is the text's.
#include "core/build.hpp"
#include "jobs/import_context.hpp"
#include "jobs/import_instructions.hpp"
#include "jobs/project_structure.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <optional>
#include <string>

namespace vyr::testing {
namespace {

// A path as the file system sees it: a str in the file-system encoding (so surrogate-escaped
// names round-trip) or bytes.
std::string path_arg(PyObject* value) {
    if (!PyBytes_Check(value) && !PyUnicode_Check(value)) raise(PyExc_TypeError, "a path must be str or bytes");
    Ref bytes = PyBytes_Check(value) ? Ref::borrow(value) : Ref::checked(PyUnicode_EncodeFSDefault(value));
    return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

std::optional<std::string> optional_text(const char* param, PyObject* value) {
    std::optional<std::string_view> text = args::optional_text_arg(param, value);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

Ref json_module_call(const char* function, PyObject* argument) {
    Ref module = Ref::checked(PyImport_ImportModule("json"));
    return Ref::checked(PyObject_CallMethod(module.get(), function, "O", argument));
}

// The document as a Python object (its JSON text must be writable, so invalid UTF-8 fails).
Ref to_python(const json::Value& value) {
    const std::string text = json::dump(value);
    Ref str = Ref::checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    return json_module_call("loads", str.get());
}

json::Value from_python(PyObject* value) {
    return json::to_json_value(value);
}

PyObject* find_project_root_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("find_project_root", std::array{"file_path"}, args, nargs, kwnames);
        const std::optional<std::string> root = jobs::find_project_root(path_arg(a[0]));
        return root ? py_text(*root) : none();
    });
}
VYR_TEST_HOOK("find_project_root", find_project_root_hook)

PyObject* looks_like_python_project_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("looks_like_python_project", std::array{"dir"}, args, nargs, kwnames);
        return py_bool(jobs::looks_like_python_project(path_arg(a[0])));
    });
}
VYR_TEST_HOOK("looks_like_python_project", looks_like_python_project_hook)

PyObject* project_structure_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("project_structure",
                                  std::array{"file_path", "dependency_content", "dependency_filename"}, args, nargs,
                                  kwnames);
        return to_python(jobs::build_project_structure(path_arg(a[0]), optional_text("dependency_content", a[1]),
                                                       optional_text("dependency_filename", a[2])));
    });
}
VYR_TEST_HOOK("project_structure", project_structure_hook)

PyObject* file_import_info_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("file_import_info", std::array{"file_path"}, args, nargs, kwnames);
        return to_python(jobs::file_import_info(path_arg(a[0])));
    });
}
VYR_TEST_HOOK("file_import_info", file_import_info_hook)

PyObject* import_context_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("import_context", std::array{"file_path", "method"}, args, nargs, kwnames);
        const std::string method(args::text_arg("method", a[1]));
        return to_python(jobs::build_import_context(path_arg(a[0]), method));
    });
}
VYR_TEST_HOOK("import_context", import_context_hook)

// import_instructions(context, file_path, method): `context` is any JSON-writable object.
PyObject* import_instructions_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a =
            args::bind("import_instructions", std::array{"context", "file_path", "method"}, args, nargs, kwnames);
        const std::string method(args::text_arg("method", a[2]));
        return to_python(jobs::build_import_instructions(from_python(a[0]), path_arg(a[1]), method));
    });
}
VYR_TEST_HOOK("import_instructions", import_instructions_hook)

}  // namespace
}  // namespace vyr::testing
