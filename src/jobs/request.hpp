// The job request: everything the test-generation service needs to write a test for one
// function or method, gathered into one JSON document and submitted.
#pragma once

#include "core/ref.hpp"
#include "jobs/submission.hpp"
#include "system/json_value.hpp"

#include <optional>
#include <string>

namespace vyr::jobs {

struct JobArguments {
    PyObject* file_path;    // str
    PyObject* method;       // str
    PyObject* user_config;  // any object, or None
    std::optional<std::string> dependency_content;
    std::optional<std::string> dependency_filename;
};

// The `dependencies` object: empty without dependency content; otherwise `content`, the
// `filename` when given, and what vyr_python.cli reports (each fact that cannot be had is left
// out).
json::Value dependency_facts(const std::optional<std::string>& content, const std::optional<std::string>& filename);

// The `module_analysis` object of a module document: `import_dependencies` when its imports are
// a dict, `module_quality` when its constants are one too. A non-text import name, or a
// non-text `type` in an import record, raises TypeError.
json::Value module_import_summary(PyObject* document);

// The twelve-key JobRequest. Errors of the method lookup, the file analysis, the import
// instructions and the machine information propagate.
json::Value build_job_request(const JobArguments& arguments);

// Serializes `request` and submits it; the JobOutcome. A request that cannot be serialized is
// not posted: the outcome is the failure "Failed to serialize request: ...".
Ref submit_request(json::Value request, const std::string& submit_url, const std::optional<HeaderMap>& headers);

// Builds the request for `arguments` and submits it.
Ref send_async_job_request(const std::string& submit_url, const std::optional<HeaderMap>& headers,
                           const JobArguments& arguments);

}  // namespace vyr::jobs
