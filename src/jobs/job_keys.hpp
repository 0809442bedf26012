// Interned keys of the job pipeline's Python results.
#pragma once

#include "core/interned.hpp"

#define VYR_JOB_KEYS(X) X(job_id, "job_id")

VYR_DEFINE_NAMES(job_key, VYR_JOB_KEYS)
