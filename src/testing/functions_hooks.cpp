// Hooks for the function analysis: the method variant (classes reach it only through the
// class analysis) and the detector stage frame, run over a stage table made for the tests.
#include "analysis/functions/docstring_parity.hpp"
#include "analysis/functions/function_keys.hpp"
#include "analysis/functions/functions.hpp"
#include "analysis/functions/stages.hpp"
#include "analysis/functions/type_summary.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>

#define VYR_STAGE_TEST_KEYS(X)   \
    X(first_info, "first_info")  \
    X(is_first, "is_first")      \
    X(idle_info, "idle_info")    \
    X(is_idle, "is_idle")        \
    X(facts_info, "facts_info")  \
    X(is_facts, "is_facts")      \
    X(stage, "stage")            \
    X(decorators, "decorators")  \
    X(calls, "calls")            \
    X(is_async, "is_async")

VYR_DEFINE_NAMES(stage_test_key, VYR_STAGE_TEST_KEYS)
VYR_REGISTER_NAMES(stage_test_key)

namespace vyr::testing {
namespace {

namespace tk = stage_test_key;
namespace fk = function_key;

Dict stage_record(int stage) {
    Dict info;
    info.set_int(tk::stage, stage);
    return info;
}

// Fires for functions named "fire_*".
std::optional<Dict> fire_prefix_stage(const detect::FunctionView& f) {
    if (!f.name.starts_with("fire_")) return std::nullopt;
    return stage_record(1);
}

// Fires for names containing "route"; shares its keys with handler_stage.
std::optional<Dict> route_stage(const detect::FunctionView& f) {
    if (f.name.find("route") == std::string_view::npos) return std::nullopt;
    return stage_record(2);
}

// Fires for decorated functions and reports the facts it was given.
std::optional<Dict> facts_stage(const detect::FunctionView& f) {
    if (f.decorators.empty()) return std::nullopt;
    Dict info = stage_record(4);
    List decorators;
    for (const auto& d : f.decorators) decorators.append_text(d.name);
    List calls;
    for (const auto& c : f.top_level_calls) calls.append_text(c);
    info.set(tk::decorators, decorators.get());
    info.set(tk::calls, calls.get());
    info.set_bool(tk::is_async, f.is_async);
    return info;
}

std::optional<Dict> handler_stage(const detect::FunctionView& f) {
    if (f.name.find("handler") == std::string_view::npos) return std::nullopt;
    return stage_record(5);
}

constexpr std::array<functions::StageRow, 5> kTestStages = {{
    {&tk::first_info, &tk::is_first, &fire_prefix_stage},
    {&fk::sanic_info, &fk::is_sanic, &route_stage},
    {&tk::idle_info, &tk::is_idle, nullptr},
    {&tk::facts_info, &tk::is_facts, &facts_stage},
    {&fk::sanic_info, &fk::is_sanic, &handler_stage},
}};

// The record the stage frame writes for a function node, over the test stage table.
PyObject* run_stage_frame_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("run_stage_frame", std::array{"node"}, args, nargs, kwnames);
        Ref name = get_attr(a[0], attr::name);
        const bool is_async = node_kind(a[0]) == Kind::AsyncFunctionDef;
        Dict record;
        functions::run_stages(kTestStages, a[0], text_of(name.get()), is_async, record);
        return record.take();
    });
}
VYR_TEST_HOOK("run_stage_frame", run_stage_frame_hook)

// The key pairs of the real stage table, in order: [(info key, flag key), ...].
PyObject* detector_stage_keys_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        args::bind("detector_stage_keys", std::array<const char*, 0>{}, args, nargs, kwnames);
        List rows;
        for (const auto& row : functions::detector_stages()) {
            rows.append(Ref::checked(PyTuple_Pack(2, *row.info_key, *row.flag_key)));
        }
        return rows.take();
    });
}
VYR_TEST_HOOK("detector_stage_keys", detector_stage_keys_hook)

// analyze_method over one function node: (methods, constructor_params, instance_attributes).
PyObject* analyze_method_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("analyze_method", std::array{"node"}, args, nargs, kwnames);
        Dict methods, constructor_params, instance_attributes;
        functions::analyze_method(a[0], methods, constructor_params, instance_attributes);
        return Ref::checked(PyTuple_Pack(3, methods.get(), constructor_params.get(), instance_attributes.get()));
    });
}
VYR_TEST_HOOK("analyze_method", analyze_method_hook)

// The type summary over a given return type analysis (None for none) and parameters value,
// so that records of any shape can be fed in.
PyObject* type_summary_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("type_summary", std::array{"return_type_analysis", "parameters"}, args, nargs,
                                  kwnames);
        return functions::type_summary(a[0] == Py_None ? nullptr : a[0], a[1]).take();
    });
}
VYR_TEST_HOOK("type_summary", type_summary_hook)

// The docstring parity record over a given docstring, parameters value and body analysis.
PyObject* docstring_parity_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("docstring_parity", std::array{"docstring", "parameters", "body_analysis"}, args,
                                  nargs, kwnames);
        return functions::docstring_parity(a[0], a[1], a[2]).take();
    });
}
VYR_TEST_HOOK("docstring_parity", docstring_parity_hook)

}  // namespace
}  // namespace vyr::testing
