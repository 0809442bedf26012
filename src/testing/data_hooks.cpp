// Hooks for the database, job, email and machine-learning detector stages: run one stage on
// the first function of a snippet.
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/parse.hpp"
#include "detectors/data.hpp"
#include "detectors/function_view.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string_view>

namespace vyr::testing {
namespace {

struct NamedStage {
    std::string_view name;
    detect::StageFn stage;
};

constexpr NamedStage kStages[] = {
    {"database", &detect::detect_database},         {"jobs", &detect::detect_jobs},
    {"email", &detect::detect_email},               {"tensorflow", &detect::detect_tensorflow},
    {"pytorch", &detect::detect_pytorch},           {"sklearn", &detect::detect_sklearn},
    {"transformers", &detect::detect_transformers}, {"mltracking", &detect::detect_mltracking},
};

// run_data_stage(stage, source): the stage's record for the first module-level function of
// `source` (source text, or a module node built by the caller), or None when the stage does
// not fire. Unknown stages and sources without a function raise ValueError; a syntax error
// raises SyntaxError.
PyObject* run_data_stage_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("run_data_stage", std::array{"stage", "source"}, args, nargs, kwnames);
        const std::string_view wanted = args::text_arg("stage", a[0]);
        detect::StageFn stage = nullptr;
        for (const NamedStage& s : kStages) {
            if (s.name == wanted) stage = s.stage;
        }
        if (stage == nullptr) raise(PyExc_ValueError, "unknown stage");

        Ref tree = Ref::borrow(a[1]);
        if (PyUnicode_Check(a[1])) {
            ParseOutcome parsed = parse_module(a[1]);
            if (!parsed.tree) raise(PyExc_SyntaxError, parsed.error.c_str());
            tree = parsed.tree;
        }
        Ref body = get_attr(tree.get(), attr::body);
        for (Ref stmt : as_list(body.get())) {
            const Kind kind = node_kind(stmt.get());
            if (kind != Kind::FunctionDef && kind != Kind::AsyncFunctionDef) continue;
            Ref name = get_attr(stmt.get(), attr::name);
            const detect::FunctionFacts facts(stmt.get(), text_of(name.get()), kind == Kind::AsyncFunctionDef);
            std::optional<Dict> record = stage(facts.view());
            return record ? record->take() : none();
        }
        raise(PyExc_ValueError, "the source defines no function");
    });
}
VYR_TEST_HOOK("run_data_stage", run_data_stage_hook)

}  // namespace
}  // namespace vyr::testing
