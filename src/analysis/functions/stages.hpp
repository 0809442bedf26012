// The framework detector stages of a function record, and the frame that runs them.
#pragma once

#include "core/build.hpp"
#include "detectors/detector.hpp"

#include <span>
#include <string_view>

namespace vyr::functions {

// One stage: the keys it writes and its detector (null until that detector exists, which
// makes the stage write its flag false).
struct StageRow {
    PyObject* const* info_key;
    PyObject* const* flag_key;
    detect::StageFn detect;
};

// The fifteen stages of a function record, in the order they run.
std::span<const StageRow> detector_stages() noexcept;

// Runs `stages` in order over one function. A stage that fires writes its info record and
// then its flag as true; one that does not writes only its flag as false. Stages that share
// keys overwrite them in place, so each key keeps the position of its first write. The facts
// the detectors read are gathered once, on the first stage that has a detector.
void run_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name, bool is_async,
                Dict& record);

}  // namespace vyr::functions
