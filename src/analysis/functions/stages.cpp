#include "analysis/functions/stages.hpp"

#include "analysis/functions/function_keys.hpp"
#include "detectors/function_view.hpp"

#include <array>
#include <optional>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// Stage 3 (route decorators) and stage 9 (handler shapes) share the Sanic keys: `is_sanic`
// ends as stage 9 decided, and `sanic_info` holds the latest record that fired.
constexpr std::array<StageRow, 15> kDetectorStages = {{
    {&fk::flask_info, &fk::is_flask, nullptr},
    {&fk::fastapi_info, &fk::is_fastapi, nullptr},
    {&fk::sanic_info, &fk::is_sanic, nullptr},
    {&fk::django_info, &fk::is_django, nullptr},
    {&fk::database_info, &fk::is_database, nullptr},
    {&fk::job_info, &fk::is_job, nullptr},
    {&fk::email_info, &fk::is_email, nullptr},
    {&fk::tornado_info, &fk::is_tornado, nullptr},
    {&fk::sanic_info, &fk::is_sanic, nullptr},
    {&fk::pyramid_info, &fk::is_pyramid, nullptr},
    {&fk::tensorflow_info, &fk::is_tensorflow, nullptr},
    {&fk::pytorch_info, &fk::is_pytorch, nullptr},
    {&fk::sklearn_info, &fk::is_sklearn, nullptr},
    {&fk::transformers_info, &fk::is_transformers, nullptr},
    {&fk::mltracking_info, &fk::is_mltracking, nullptr},
}};

}  // namespace

std::span<const StageRow> detector_stages() noexcept { return kDetectorStages; }

void run_stages(std::span<const StageRow> stages, PyObject* node, std::string_view name, bool is_async,
                Dict& record) {
    std::optional<detect::FunctionFacts> facts;
    detect::FunctionView view{};
    for (const StageRow& stage : stages) {
        std::optional<Dict> info;
        if (stage.detect != nullptr) {
            if (!facts) {
                facts.emplace(node, name, is_async);
                view = facts->view();
            }
            info = stage.detect(view);
        }
        if (info) {
            record.set(*stage.info_key, *info);
            record.set_bool(*stage.flag_key, true);
        } else {
            record.set_bool(*stage.flag_key, false);
        }
    }
}

}  // namespace vyr::functions
