#include "analysis/functions/functions.hpp"

#include "analysis/body/body.hpp"
#include "analysis/body/body_keys.hpp"
#include "analysis/functions/decorators.hpp"
#include "analysis/functions/docstring_parity.hpp"
#include "analysis/functions/function_keys.hpp"
#include "analysis/functions/parameters.hpp"
#include "analysis/functions/record_parts.hpp"
#include "analysis/functions/stages.hpp"
#include "analysis/functions/type_summary.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <array>
#include <string>

VYR_REGISTER_NAMES(function_key)

namespace vyr::functions {
namespace {

namespace fk = function_key;
namespace bk = body_key;

// The body analysis keys a record takes over, in their order.
constexpr std::array<PyObject* const*, 20> kBodyKeys = {
    &bk::exceptions,   &bk::control_flow,     &bk::comprehensions, &bk::context_managers, &bk::has_yield,
    &bk::returns,      &bk::async_info,       &bk::complexity,     &bk::pattern_matching, &bk::loop_traits,
    &bk::function_calls, &bk::walrus_count,   &bk::state_effects,  &bk::local_variables,  &bk::literals,
    &bk::safety_smells, &bk::type_checks,     &bk::logging_calls,  &bk::has_recursion,    &bk::sloc,
};

constexpr types::ShapeKeys kReturnShapeKeys = {&fk::return_is_generic, &fk::return_is_union, &fk::return_is_literal,
                                        &fk::return_is_protocol, &fk::return_is_callable};

struct Head {
    Ref name_obj;  // exact str, also the key in the parent dictionary
    std::string_view name;
    Ref docstring;
    bool is_async = false;
};

// name, line_number, docstring, is_async: the first keys of both record kinds.
Head write_head(PyObject* node, Dict& record) {
    Head head;
    Ref name = get_attr(node, attr::name);
    head.name_obj = exact_text(name.get());
    head.name = text_of(head.name_obj.get());
    record.set(fk::name, head.name_obj);
    record.set(fk::line_number, line_number_of(node));
    head.docstring = docstring_of(node);
    record.set(fk::docstring, head.docstring);
    head.is_async = node_kind(node) == Kind::AsyncFunctionDef;
    record.set_bool(fk::is_async, head.is_async);
    return head;
}

// The return annotation keys; hands back the return type analysis (empty without one).
Ref write_return_keys(PyObject* node, Dict& record) {
    Ref returns = get_attr(node, attr::returns);
    if (returns.is_none()) return {};
    const std::string type = types::annotation_text(returns.get());
    record.set_text(fk::return_type, type);
    Dict analysis = types::analyze_type(type);
    record.set(fk::return_type_analysis, analysis);
    const bool optional = types::is_optional_type(type);
    record.set_bool(fk::return_is_optional, optional);
    if (optional) record.set_text(fk::return_base_type, types::base_type_of(type));
    types::write_shape_tests(record, type, kReturnShapeKeys);
    return analysis.take();
}

// Takes over the body analysis keys present in `body`, as the very objects. A function
// record normalises has_yield to a bool and follows it with is_async_generator.
void copy_body_keys(const Dict& body, Dict& record, bool function_record, bool is_async) {
    for (PyObject* const* key : kBodyKeys) {
        Ref value = dict_get(body.get(), *key);
        if (key == &bk::has_yield && function_record) {
            const bool has_yield = value && flag_of(value.get(), false);
            if (value) record.set_bool(bk::has_yield, has_yield);
            record.set_bool(fk::is_async_generator, is_async && has_yield);
            continue;
        }
        if (value) record.set(*key, value);
    }
}

// An attribute record for each `self.NAME = value` directly in __init__'s body.
void record_instance_attributes(PyObject* node, Dict& instance_attributes) {
    Ref body = get_attr(node, attr::body);
    for (Ref stmt : as_list(body.get())) {
        if (node_kind(stmt.get()) != Kind::Assign) continue;
        Ref targets = get_attr(stmt.get(), attr::targets);
        Ref value;
        for (Ref target : as_list(targets.get())) {
            if (node_kind(target.get()) != Kind::Attribute) continue;
            Ref owner = get_attr(target.get(), attr::value);
            if (node_kind(owner.get()) != Kind::Name) continue;
            Ref id = get_attr(owner.get(), attr::id);
            if (text_of(id.get()) != "self") continue;
            Ref attribute = get_attr(target.get(), attr::attr);
            Ref attribute_name = exact_text(attribute.get());
            if (!value) value = get_attr(stmt.get(), attr::value);
            instance_attributes.set(attribute_name.get(),
                                    attribute_record(attribute_name.get(), value.get(), stmt.get()).get());
        }
    }
}

}  // namespace

void analyze_function(PyObject* node, Dict& functions) {
    Dict record;
    const Head head = write_head(node, record);

    List decorators = decorator_entries(node);
    record.set(fk::decorators, decorators.get());
    Dict parameters = analyze_parameters(node);
    record.set(fk::parameters, parameters);
    Ref return_analysis = write_return_keys(node, record);

    const Dict body = body::analyze_body(node, head.name);
    copy_body_keys(body, record, /*function_record=*/true, head.is_async);

    record.set(fk::docstring_parity, docstring_parity(head.docstring.get(), parameters.get(), body.get()));
    record.set(fk::type_summary, type_summary(return_analysis.get(), parameters.get()));

    run_stages(detector_stages(), node, head.name, head.is_async, record);
    functions.set(head.name_obj.get(), record.get());
}

void analyze_method(PyObject* node, Dict& methods, Dict& constructor_params, Dict& instance_attributes) {
    Dict record;
    const Head head = write_head(node, record);

    PyObject* method_type = fk::instance;
    bool is_property = false;
    List decorators = decorator_names(node, [&](std::string_view name) {
        if (name == "staticmethod") method_type = fk::static_;
        else if (name == "classmethod") method_type = fk::class_;
        else if (name == "property") is_property = true;
    });
    record.set(fk::decorators, decorators.get());
    record.set(fk::method_type, method_type);
    record.set_bool(fk::is_property, is_property);

    Dict parameters = method_parameters(node);
    record.set(fk::parameters, parameters);
    write_return_keys(node, record);

    if (head.name == "__init__") {
        constructor_params.set(fk::parameters, parameters);
        record_instance_attributes(node, instance_attributes);
    }

    const Dict body = body::analyze_body(node, head.name);
    copy_body_keys(body, record, /*function_record=*/false, head.is_async);
    methods.set(head.name_obj.get(), record.get());
}

}  // namespace vyr::functions
