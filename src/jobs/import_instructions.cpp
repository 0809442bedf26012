#include "jobs/import_instructions.hpp"

#include "analysis/classes/class_keys.hpp"
#include "analysis/driver.hpp"
#include "analysis/keys.hpp"
#include "core/access.hpp"
#include "core/build.hpp"
#include "jobs/availability.hpp"
#include "jobs/import_context.hpp"
#include "jobs/paths.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vyr::jobs {
namespace {

// Test-framework lines every test file starts with, in this order.
constexpr std::string_view kBaseFrameworkImports[] = {
    "import unittest",
    "from unittest.mock import Mock, patch, MagicMock",
    "import pytest",
};

// Imported modules of the file that the tests are likely to patch or use themselves.
constexpr std::string_view kFrameworkModules[] = {
    "requests", "json", "datetime", "os", "sys", "pathlib", "asyncio", "typing", "dataclasses", "enum", "collections",
};

constexpr std::string_view kFrameworkHeading = "# Test framework imports\n";
constexpr std::string_view kApplicationHeading = "\n# Application imports\n";
constexpr std::string_view kClassHeading = "\n# Your test class goes here\n";

constexpr std::string_view kPrimaryInstruction = "Use EXACTLY these import statements at the top of your test file";
constexpr std::string_view kSecondaryInstruction = "Do not modify or guess import paths - copy these exactly";
constexpr std::string_view kTemplateUsage = "Copy the import_template section directly into your test file";

// The import that brings the method's owner into a test, and whether the owner is a class.
struct Target {
    std::string line;
    bool is_class_method = false;
};

bool dict_contains(PyObject* dict, PyObject* key) {
    const int found = PyDict_Contains(dict, key);
    if (found < 0) throw_pending();
    return found == 1;
}

// The owner as the method lookup chooses it: the module-level function of that name, else
// the first class (in document order) that has it as a method. A method is imported through
// its class; when neither is found, the module itself is imported.
Target target_import(const std::string& module_path, const std::string& file_path, const std::string& method) {
    const std::string method_line = "from " + module_path + " import " + method;
    Ref document;
    try {
        Ref path = Ref::checked(
            PyUnicode_DecodeFSDefaultAndSize(file_path.data(), static_cast<Py_ssize_t>(file_path.size())));
        document = analyze_python_file(path.get());
    } catch (const PyErrorSet&) {
        clear_ordinary_error();
        return {method_line};
    }
    if (!PyDict_Check(document.get())) raise(PyExc_TypeError, "the file analysis did not return a dict");

    Ref name = py_text(method);
    Ref functions = dict_get(document.get(), key::functions);
    if (functions && PyDict_Check(functions.get()) && dict_contains(functions.get(), name.get())) return {method_line};
    Ref classes = dict_get(document.get(), key::classes);
    if (classes && PyDict_Check(classes.get())) {
        PyObject* class_name = nullptr;
        PyObject* record = nullptr;
        for (Py_ssize_t pos = 0; PyDict_Next(classes.get(), &pos, &class_name, &record);) {
            const Ref owner = Ref::borrow(class_name);  // held while other code may run
            const Ref owner_record = Ref::borrow(record);
            Ref methods = dict_get(owner_record.get(), class_key::methods);
            if (!methods || !PyDict_Check(methods.get()) || !dict_contains(methods.get(), name.get())) continue;
            return {"from " + module_path + " import " + std::string(text_of(owner.get())), true};
        }
    }
    return {"import " + module_path};
}

std::string text_member(const json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

const json::Value* array_member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

void append_new(std::vector<std::string>& lines, std::string line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
}

// The application imports: the method's owner and its module, then the context's required
// imports (without the import of a class's method from its module, which cannot work).
std::vector<std::string> exact_imports(const json::Value& context, const std::string& file_path,
                                       const std::string& method) {
    std::vector<std::string> lines;
    std::string unimportable;
    if (const std::string module_path = module_import_path(file_path); !module_path.empty()) {
        Target target = target_import(module_path, file_path, method);
        if (target.is_class_method) unimportable = "from " + module_path + " import " + method;
        lines.push_back(std::move(target.line));
        append_new(lines, "import " + module_path);
    }
    if (const json::Value* required = array_member(context, "method_required_imports")) {
        for (const json::Value& line : *required) {
            if (!line.is_string()) continue;
            const std::string& text = line.get_ref<const std::string&>();
            if (!text.empty() && text != unimportable) append_new(lines, text);
        }
    }
    return lines;
}

// The base lines, then those of the framework modules the file imports that are installed (a
// file may import one only when it is there, or only for type checkers).
std::vector<std::string> test_framework_imports(const json::Value& context) {
    std::vector<std::string> lines(std::begin(kBaseFrameworkImports), std::end(kBaseFrameworkImports));
    ModuleAvailability availability({});
    if (const json::Value* external = array_member(context, "external_modules")) {
        for (const json::Value& module : *external) {
            if (!module.is_string()) continue;
            const std::string& name = module.get_ref<const std::string&>();
            if (equals_any(name, kFrameworkModules) && availability.installed(name)) append_new(lines, "import " + name);
        }
    }
    return lines;
}

std::string import_template(const std::vector<std::string>& framework, const std::vector<std::string>& application) {
    std::string text(kFrameworkHeading);
    for (const std::string& line : framework) text.append(line).append("\n");
    text.append(kApplicationHeading);
    for (const std::string& line : application) text.append(line).append("\n");
    text.append(kClassHeading);
    return text;
}

}  // namespace

json::Value build_import_instructions(const json::Value& context, const std::string& file_path,
                                      const std::string& method) {
    std::vector<std::string> application = exact_imports(context, file_path, method);
    std::vector<std::string> framework = test_framework_imports(context);
    std::string block = import_template(framework, application);
    return {
        {"exact_imports", std::move(application)},
        {"test_framework_imports", std::move(framework)},
        {"target_module", text_member(context, "file_package_path")},
        {"target_method", method},
        {"import_template", std::move(block)},
        {"instructions",
         {
             {"primary", kPrimaryInstruction},
             {"secondary", kSecondaryInstruction},
             {"template_usage", kTemplateUsage},
         }},
    };
}

}  // namespace vyr::jobs
