// Detector stages for databases and ORMs (5), background jobs (6), email (7) and the
// machine-learning frameworks and experiment trackers (11-15). Each returns the stage's info
// record when the stage fires and nothing otherwise; the function analysis stores the record
// and writes the stage's flag.
#pragma once

#include "detectors/detector.hpp"

namespace vyr::detect {

std::optional<Dict> detect_database(const FunctionView& f);     // database_info / is_database
std::optional<Dict> detect_jobs(const FunctionView& f);         // job_info / is_job
std::optional<Dict> detect_email(const FunctionView& f);        // email_info / is_email
std::optional<Dict> detect_tensorflow(const FunctionView& f);   // tensorflow_info / is_tensorflow
std::optional<Dict> detect_pytorch(const FunctionView& f);      // pytorch_info / is_pytorch
std::optional<Dict> detect_sklearn(const FunctionView& f);      // sklearn_info / is_sklearn
std::optional<Dict> detect_transformers(const FunctionView& f); // transformers_info / is_transformers
std::optional<Dict> detect_mltracking(const FunctionView& f);   // mltracking_info / is_mltracking

}  // namespace vyr::detect
