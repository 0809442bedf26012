// The framework detector stages of a function record, and the frame that runs them.
#pragma once

#include "core/build.hpp"
#include "detectors/detector.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// What the stages found over one function: per stage, its info record when it fired.
struct StageResults {
    std::span<const StageRow> stages;
    std::vector<std::optional<Dict>> infos;
    bool any_fired = false;
};

// Runs `stages` in order over one function. The facts the detectors read are gathered once,
// on the first stage that has a detector.
StageResults detect_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name, bool is_async);

// Writes the stages' keys in stage order: a stage that fired writes its info record and then
// its flag as true; one that did not writes only its flag as false. Stages that share keys
// overwrite them in place, so each key keeps the position of its first write.
void write_stages(const StageResults& results, Dict& record);

// The flags as a record holds them when no stage fires: each flag false, in the order of
// first write.
void write_idle_flags(std::span<const StageRow> stages, Dict& record);

// detect_stages, then write_stages.
void run_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name, bool is_async,
                Dict& record);

}  // namespace vyr::functions
