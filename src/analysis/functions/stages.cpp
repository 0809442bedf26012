/*
 * Runs a fixed list of framework detectors over one function and writes what they report into the
 * function record. detect_stages collects one optional info per stage and notes whether any fired;
 * write_stages then writes the info and flag keys in stage order. Keeping the two steps apart lets
 * any_fired be read before anything is written; run_stages chains them.
 */
#include "analysis/functions/stages.hpp"

#include "analysis/functions/function_keys.hpp"
#include "detectors/data.hpp"
#include "detectors/function_view.hpp"
#include "detectors/web.hpp"

#include <array>
#include <optional>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// Stage 3 (route decorators) and stage 9 (handler shapes) share the Sanic keys: `is_sanic`
// ends as stage 9 decided, and `sanic_info` holds the latest record that fired.
constexpr std::array<StageRow, 15> kDetectorStages = {{
    {&fk::flask_info, &fk::is_flask, &detect::detect_flask},
    {&fk::fastapi_info, &fk::is_fastapi, &detect::detect_fastapi},
    {&fk::sanic_info, &fk::is_sanic, &detect::detect_sanic_routes},
    {&fk::django_info, &fk::is_django, &detect::detect_django},
    {&fk::database_info, &fk::is_database, &detect::detect_database},
    {&fk::job_info, &fk::is_job, &detect::detect_jobs},
    {&fk::email_info, &fk::is_email, &detect::detect_email},
    {&fk::tornado_info, &fk::is_tornado, &detect::detect_tornado},
    {&fk::sanic_info, &fk::is_sanic, &detect::detect_sanic_handlers},
    {&fk::pyramid_info, &fk::is_pyramid, &detect::detect_pyramid},
    {&fk::tensorflow_info, &fk::is_tensorflow, &detect::detect_tensorflow},
    {&fk::pytorch_info, &fk::is_pytorch, &detect::detect_pytorch},
    {&fk::sklearn_info, &fk::is_sklearn, &detect::detect_sklearn},
    {&fk::transformers_info, &fk::is_transformers, &detect::detect_transformers},
    {&fk::mltracking_info, &fk::is_mltracking, &detect::detect_mltracking},
}};

}  // namespace

std::span<const StageRow> detector_stages() noexcept { return kDetectorStages; }

StageResults detect_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name,
                           bool is_async) {
    // infos is filled with exactly one slot per stage, in stage order, and write_stages reads it
    // by the same index.
    StageResults results{stages, {}, false};
    results.infos.reserve(stages.size());
    std::optional<detect::FunctionFacts> facts;
    detect::FunctionView view{};
    for (const StageRow& stage : stages) {
        std::optional<Dict> info;
        if (stage.detect != nullptr) {
            // Facts are built lazily on the first stage with a detector, so a list of
            // null-detector stages never gathers them; the view is taken from the facts after
            // emplace.
            if (!facts) {
                facts.emplace(node, name, is_async);
                view = facts->view();
            }
            info = stage.detect(view);
        }
        // any_fired becomes true as soon as a single stage returns an info and stays true.
        results.any_fired = results.any_fired || info.has_value();
        results.infos.push_back(std::move(info));
    }
    return results;
}

void write_stages(const StageResults& results, Dict& record) {
    for (std::size_t i = 0; i < results.stages.size(); ++i) {
        const StageRow& stage = results.stages[i];
        if (const std::optional<Dict>& info = results.infos[i]) {
            record.set(*stage.info_key, *info);
            record.set_bool(*stage.flag_key, true);
        } else {
            record.set_bool(*stage.flag_key, false);
        }
    }
}

void write_idle_flags(std::span<const StageRow> stages, Dict& record) {
    // Writes the same flags write_stages would with every info absent; a key shared by two stages,
    // such as is_sanic, is just written twice.
    for (const StageRow& stage : stages) record.set_bool(*stage.flag_key, false);
}

void run_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name, bool is_async,
                Dict& record) {
    write_stages(detect_stages(stages, node, name, is_async), record);
}

}  // namespace vyr::functions
