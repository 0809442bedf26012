// The JSON value type of the job documents: objects keep their keys in a sorted map, so a
// document is written with its keys in ascending byte order whatever order they were set in.
#pragma once

#include <nlohmann/json.hpp>

namespace vyr::json {
using Value = nlohmann::json;
}  // namespace vyr::json
