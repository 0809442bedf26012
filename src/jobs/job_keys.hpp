// Interned keys and attribute names of the job pipeline.
#pragma once

#include "core/interned.hpp"

#define VYR_JOB_KEYS(X)                                  \
    X(job_id, "job_id")                                  \
    /* the method lookup's result */                     \
    X(method_metadata, "method_metadata")                \
    X(data, "data")                                      \
    /* the dependency facts of vyr_python.cli */         \
    X(get_dependency_content, "get_dependency_content")  \
    X(detect_databases, "detect_databases")              \
    X(detect_framework, "detect_framework")

VYR_DEFINE_NAMES(job_key, VYR_JOB_KEYS)
