// Hooks for the web framework detectors: decorator argument values, single detector stages
// run on the first function of a snippet, and the class side of the Django detector.
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "core/parse.hpp"
#include "detectors/arguments.hpp"
#include "detectors/function_view.hpp"
#include "detectors/web.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string_view>

namespace vyr::testing {
namespace {

// A value as the tests see it: None for nothing, ("str", text), ("const", value),
// ("ref", text) or ("list", [values]).
Ref arg_value_object(const detect::ArgValue& value) {
    using T = detect::ArgValue::Type;
    switch (value.type) {
        case T::String:
            return Ref::checked(Py_BuildValue("(sN)", "str", py_text(value.text).release()));
        case T::Constant:
            return Ref::checked(Py_BuildValue("(sO)", "const", value.constant.get()));
        case T::Reference:
            return Ref::checked(Py_BuildValue("(sN)", "ref", py_text(value.text).release()));
        case T::List: {
            List items;
            for (const auto& item : value.items) items.append(arg_value_object(item));
            return Ref::checked(Py_BuildValue("(sO)", "list", items.get()));
        }
        case T::Nothing:
            break;
    }
    return none();
}

// (args, kwargs) of a decorator expression node; kwargs as a list of (name, value) pairs.
PyObject* call_arguments_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("call_arguments", std::array{"node"}, args, nargs, kwnames);
        const detect::CallArguments call = detect::call_arguments(a[0]);
        List positional;
        for (const auto& value : call.args) positional.append(arg_value_object(value));
        List keywords;
        for (const auto& [name, value] : call.kwargs) {
            Ref pair = Ref::checked(Py_BuildValue("(NN)", py_text(name).release(), arg_value_object(value).release()));
            keywords.append(pair);
        }
        return Ref::checked(Py_BuildValue("(OO)", positional.get(), keywords.get()));
    });
}
VYR_TEST_HOOK("call_arguments", call_arguments_hook)

struct NamedStage {
    std::string_view name;
    detect::StageFn stage;
};

constexpr std::array kStages = {
    NamedStage{"flask", &detect::detect_flask},
    NamedStage{"fastapi", &detect::detect_fastapi},
    NamedStage{"sanic_routes", &detect::detect_sanic_routes},
    NamedStage{"django", &detect::detect_django},
    NamedStage{"tornado", &detect::detect_tornado},
    NamedStage{"sanic_handlers", &detect::detect_sanic_handlers},
    NamedStage{"pyramid", &detect::detect_pyramid},
};

// The first statement whose kind is one of `kinds` in `source`: source text, or a module
// node built by the caller.
Ref first_statement(PyObject* source, std::initializer_list<Kind> kinds, const char* what) {
    Ref tree = Ref::borrow(source);
    if (PyUnicode_Check(source)) {
        ParseOutcome parsed = parse_module(source);
        if (!parsed.tree) raise(PyExc_SyntaxError, parsed.error.c_str());
        tree = parsed.tree;
    }
    Ref body = get_attr(tree.get(), attr::body);
    for (Ref stmt : as_list(body.get())) {
        const Kind kind = node_kind(stmt.get());
        for (Kind wanted : kinds)
            if (kind == wanted) return stmt;
    }
    raise(PyExc_ValueError, what);
}

// The record of stage `stage` for the first module-level function of `source`, or None when
// the stage does not fire.
PyObject* run_stage_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("run_stage", std::array{"stage", "source"}, args, nargs, kwnames);
        const std::string_view name = args::text_arg("stage", a[0]);
        detect::StageFn stage = nullptr;
        for (const NamedStage& row : kStages)
            if (row.name == name) stage = row.stage;
        if (stage == nullptr) raise(PyExc_ValueError, "unknown stage");
        Ref fn = first_statement(a[1], {Kind::FunctionDef, Kind::AsyncFunctionDef}, "source defines no function");
        Ref fn_name = get_attr(fn.get(), attr::name);
        const detect::FunctionFacts facts(fn.get(), text_of(fn_name.get()),
                                          node_kind(fn.get()) == Kind::AsyncFunctionDef);
        std::optional<Dict> record = stage(facts.view());
        return record ? record->take() : none();
    });
}
VYR_TEST_HOOK("run_stage", run_stage_hook)

// The django_info record of the first class of `source`, or None when it is not a view.
PyObject* django_class_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&]() -> Ref {
        const auto a = args::bind("django_class", std::array{"source"}, args, nargs, kwnames);
        Ref cls = first_statement(a[0], {Kind::ClassDef}, "source defines no class");
        if (!detect::is_django_view(cls.get())) return none();
        return detect::build_django_info(cls.get()).take();
    });
}
VYR_TEST_HOOK("django_class", django_class_hook)

}  // namespace
}  // namespace vyr::testing
