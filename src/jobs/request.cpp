/*
 * Gathers the JSON job request for one function or method and submits it. build_job_request
 * analyses the file once and fills the request from that analysis, the caller's configuration, the
 * project structure, the import context and its instructions, dependency facts and machine
 * information. Some dependency facts are asked of a Python module at run time; a failure there is
 * cleared and the fact left out. submit_request turns the document into text before handing it to
 * submit_job, and a document that cannot be serialized becomes a failure outcome.
 */
#include "jobs/request.hpp"

#include "analysis/keys.hpp"
#include "analysis/lookup.hpp"
#include "core/access.hpp"
#include "jobs/import_context.hpp"
#include "jobs/import_instructions.hpp"
#include "jobs/job_keys.hpp"
#include "jobs/method_source.hpp"
#include "jobs/project_structure.hpp"
#include "system/machine_info.hpp"

#include <cstdint>

namespace vyr::jobs {
namespace {

// Imported on every call to dependency_facts; if the import fails, the facts keep only content and
// filename.
constexpr const char* kDependencyModule = "vyr_python.cli";

// The UTF-8 form of a str, each lone surrogate written as U+FFFD; nothing for any other value.
std::optional<std::string> utf8_text(PyObject* value) {
    // A non-str result, such as None or bytes, leaves its fact out.
    if (!PyUnicode_Check(value)) return std::nullopt;
    return json::text_value(value);
}

// A sequence (not a str) of texts as a JSON array; nothing for anything else.
std::optional<json::Value> text_array(PyObject* value) {
    // A str is also a sequence and is refused first, so a single name is never spelled out as an
    // array of characters.
    if (!PySequence_Check(value) || PyUnicode_Check(value)) return std::nullopt;
    Ref items = Ref::steal(PySequence_Fast(value, "not a sequence"));
    if (!items) {
        clear_ordinary_error();
        return std::nullopt;
    }
    json::Value array = json::Value::array();
    PyObject** item = PySequence_Fast_ITEMS(items.get());
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(items.get()); i < n; ++i) {
        std::optional<std::string> text = utf8_text(item[i]);
        // One non-text item discards the whole array rather than giving a partial list.
        if (!text) return std::nullopt;
        array.push_back(std::move(*text));
    }
    return array;
}

// The result of `module.name()`, or empty when the call raised (the error is cleared).
Ref call_without_arguments(PyObject* module, PyObject* name) {
    Ref result = Ref::steal(PyObject_CallMethodNoArgs(module, name));
    // The exception is cleared so that the remaining probes still run with no error pending.
    if (!result) clear_ordinary_error();
    return result;
}

json::Value import_dependencies(PyObject* imports) {
    json::Value circular = json::Value::array(), conditional = json::Value::array(), dynamic = json::Value::array();
    PyObject *name = nullptr, *record = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(imports, &pos, &name, &record)) {
        const std::string text(text_of(name));
        // A record that is not a dict is neither classified nor tested for "..", yet it still
        // counts in total_imports.
        if (!PyDict_Check(record)) continue;
        if (Ref type = dict_get(record, key::type)) {
            const std::string_view kind = text_of(type.get());
            if (kind == "conditional") conditional.push_back(text);
            else if (kind == "dynamic") dynamic.push_back(text);
        }
        // A name holding ".." is listed as circular even when it is also conditional or dynamic,
        // so it counts twice in problematic.
        if (text.find("..") != std::string::npos) circular.push_back(text);
    }
    const auto total = static_cast<std::int64_t>(PyDict_GET_SIZE(imports));
    const auto problematic = static_cast<std::int64_t>(conditional.size() + circular.size() + dynamic.size());
    // For example, 8 imports with 2 problematic give 6/8*100 = 75, while 7 with 3 give 57.14,
    // which the cast truncates to 57.
    const std::int64_t score =
        total == 0 ? 100 : static_cast<std::int64_t>(static_cast<double>(total - problematic) / static_cast<double>(total) * 100.0);
    return {
        {"circular_imports", std::move(circular)},
        {"conditional_imports", std::move(conditional)},
        {"dynamic_imports", std::move(dynamic)},
        {"import_quality_score", score},
        {"problematic_imports", problematic},
        {"total_imports", total},
        {"unused_imports", json::Value::array()},
    };
}

json::Value module_quality(PyObject* imports, PyObject* constants) {
    const auto total_imports = static_cast<std::int32_t>(PyDict_GET_SIZE(imports));
    const auto total_constants = static_cast<std::int32_t>(PyDict_GET_SIZE(constants));
    // More than 30 imports costs 20 points and more than 50 constants costs 10, so the score is
    // 100, 90, 80 or 70.
    const bool excessive = total_imports > 30;
    return {
        {"excessive_imports", excessive},
        {"organization_score", 100 - (excessive ? 20 : 0) - (total_constants > 50 ? 10 : 0)},
        {"total_constants", total_constants},
        {"total_imports", total_imports},
    };
}

// The caller's configuration with the file's import facts under `import_context`, unless the
// configuration already has that key or is not an object.
json::Value user_configuration(PyObject* user_config, const std::string& file_path) {
    // None gives a fresh object holding only import_context.
    if (user_config == Py_None) return {{"import_context", file_import_info(file_path)}};
    json::Value config = json::to_json_value(user_config);
    // A caller's own import_context is kept, and a configuration that is not an object, such as a
    // list, passes through unchanged.
    if (config.is_object() && !config.contains("import_context")) config["import_context"] = file_import_info(file_path);
    return config;
}

// The keys of a top-level `imports` object of the analysis, in byte order.
json::Value import_names(const json::Value& analysis) {
    json::Value names = json::Value::array();
    if (!analysis.is_object()) return names;
    const auto imports = analysis.find("imports");
    if (imports == analysis.end() || !imports->is_object()) return names;
    for (auto entry = imports->begin(); entry != imports->end(); ++entry) names.push_back(entry.key());
    return names;
}

}  // namespace

json::Value dependency_facts(const std::optional<std::string>& content, const std::optional<std::string>& filename) {
    json::Value facts = json::Value::object();
    // Without content, nothing is asked of the Python module and the object stays empty.
    if (!content) return facts;
    facts["content"] = *content;
    if (filename) facts["filename"] = *filename;

    Ref cli = Ref::steal(PyImport_ImportModule(kDependencyModule));
    if (!cli) {
        clear_ordinary_error();
        return facts;
    }
    // The three probes are independent: each one that raises or gives an unsuitable value leaves
    // only its own key out.
    if (Ref text = call_without_arguments(cli.get(), job_key::get_dependency_content)) {
        if (auto full = utf8_text(text.get())) facts["full_dependency_content"] = std::move(*full);
    }
    if (Ref databases = call_without_arguments(cli.get(), job_key::detect_databases)) {
        if (auto names = text_array(databases.get())) facts["detected_databases"] = std::move(*names);
    }
    if (Ref framework = call_without_arguments(cli.get(), job_key::detect_framework)) {
        if (auto name = utf8_text(framework.get())) facts["detected_framework"] = std::move(*name);
    }
    return facts;
}

json::Value module_import_summary(PyObject* document) {
    json::Value summary = json::Value::object();
    Ref imports = dict_get(document, key::imports);
    // With imports missing or not a dict, the summary is an empty object and constants are not
    // looked at.
    if (!imports || !PyDict_Check(imports.get())) return summary;
    summary["import_dependencies"] = import_dependencies(imports.get());
    if (Ref constants = dict_get(document, key::constants); constants && PyDict_Check(constants.get())) {
        summary["module_quality"] = module_quality(imports.get(), constants.get());
    }
    return summary;
}

json::Value build_job_request(const JobArguments& arguments) {
    const std::string file_path(text_of(arguments.file_path));
    const std::string method(text_of(arguments.method));

    // One analysis of the file serves the method lookup and the module import summary.
    Ref document = file_document(arguments.file_path);
    // The lookup reads the document analysed just above instead of analysing the file again.
    Ref lookup = method_lookup(document.get(), arguments.file_path, arguments.method);
    json::Value request = json::Value::object();
    request["analysis"] = json::to_json_value(lookup.get());
    request["method_source"] = method_source_of(lookup.get(), file_path, arguments.method);
    request["user_config"] = user_configuration(arguments.user_config, file_path);
    // This reads the analysis stored two lines above, so it must come after that line.
    request["import_names"] = import_names(request["analysis"]);
    request["dependencies"] = dependency_facts(arguments.dependency_content, arguments.dependency_filename);
    // Runs its own root search for the same file; user_configuration may already have run one.
    request["project_directory"] =
        build_project_structure(file_path, arguments.dependency_content, arguments.dependency_filename);
    request["enhanced_imports"] = build_import_context(file_path, method);
    // This depends on enhanced_imports, which is set on the line before.
    request["import_instructions"] = build_import_instructions(request["enhanced_imports"], file_path, method);

    request["module_analysis"] = module_import_summary(document.get());

    Ref machine = collect_machine_info();
    request["machine_info"] = json::to_json_value(machine.get());
    request["file_path"] = file_path;
    request["method"] = method;
    return request;
}

Ref submit_request(json::Value request, const std::string& submit_url, const std::optional<HeaderMap>& headers) {
    std::string body;
    try {
        body = json::dump(request);
    } catch (const json::SerializeError& error) {
        // A serialization failure becomes a failure outcome rather than an exception, and nothing
        // is posted.
        return job_outcome(ExchangeResult::failure(std::string("Failed to serialize request: ") + error.what()));
    }
    request = nullptr;  // only the text is needed from here on
    return submit_job(body, submit_url, headers);
}

Ref send_async_job_request(const std::string& submit_url, const std::optional<HeaderMap>& headers,
                           const JobArguments& arguments) {
    // The request is built in full before any network work begins.
    return submit_request(build_job_request(arguments), submit_url, headers);
}

}  // namespace vyr::jobs
