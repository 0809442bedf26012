// Hooks for the web framework detectors: decorator argument values, single detector stages
// run on the first function of a snippet, and the class side of the Django detector.
#include "core/access.hpp"
#include "core/build.hpp"
#include "detectors/arguments.hpp"
#include "module/arguments.hpp"
#include "testing/hooks.hpp"

#include <array>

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

}  // namespace
}  // namespace vyr::testing
