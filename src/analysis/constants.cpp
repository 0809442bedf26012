#include "analysis/constants.hpp"

#include "analysis/constant_keys.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <string>

VYR_REGISTER_NAMES(constant_key)

namespace vyr {
namespace {

namespace ck = constant_key;

void write_head(Dict& record, const Ref& name, PyObject* stmt, bool annotated) {
    record.set(ck::name, name);
    record.set(ck::line_number, line_number_of(stmt));
    record.set_bool(ck::has_annotation, annotated);
}

Dict plain_record(const Ref& name, PyObject* stmt, PyObject* value) {
    Dict record;
    write_head(record, name, stmt, false);
    record.set(ck::value, types::literal_value(value));
    const std::string type = types::infer_type(value);
    record.set_text(ck::type, type);
    record.set(ck::type_analysis, types::analyze_type(type));
    types::write_shape_tests(record, type, types::plain_shape_keys());
    return record;
}

Dict annotated_record(const Ref& name, PyObject* stmt, PyObject* annotation, PyObject* value) {
    Dict record;
    write_head(record, name, stmt, true);
    const std::string a = types::annotation_text(annotation);
    record.set_text(ck::annotation, a);
    record.set(ck::type_analysis, types::analyze_type(a));
    const bool optional = types::is_optional_type(a);
    record.set_bool(ck::is_optional, optional);
    if (optional) {
        std::string storage;
        record.set_text(ck::base_type, types::base_type_view(a, storage));
    }
    types::write_shape_tests(record, a, types::plain_shape_keys());
    record.set_int(ck::type_nesting_depth, types::nesting_depth_of(a));
    record.set_int(ck::type_parameter_count, types::parameter_count_of(a));

    if (value == Py_None) {
        // `NAME: annotation` without a value.
        record.set_none(ck::value);
        record.set_text(ck::inferred_type, "None");
        const bool none_ok = optional || a == "None" || a == "Any";
        record.set_bool(ck::none_compatible, none_ok);
        if (!none_ok) record.set_text(ck::type_mismatch_warning, "Annotation '" + a + "' does not allow None value");
        return record;
    }

    record.set(ck::value, types::literal_value(value));
    const std::string inferred = types::infer_type(value);
    record.set_text(ck::inferred_type, inferred);
    const bool compatible = types::types_compatible(a, inferred);
    record.set_bool(ck::type_compatible, compatible);
    if (!compatible) {
        record.set_text(ck::type_mismatch_warning,
                        "Annotation '" + a + "' may not match inferred type '" + inferred + "'");
    }
    record.set(ck::inferred_type_analysis, types::analyze_type(inferred));
    return record;
}

}  // namespace

void record_assignment(PyObject* stmt, Dict& constants) {
    Ref targets = get_attr(stmt, attr::targets);
    Ref value = get_attr(stmt, attr::value);
    for (Ref target : as_list(targets.get())) {
        // Attributes, subscripts, tuples and starred targets have no `id`.
        Ref id = try_attr(target.get(), attr::id);
        if (!id) continue;
        const Ref name = exact_text(id.get());
        constants.set(name.get(), plain_record(name, stmt, value.get()));
    }
}

void record_annotated_assignment(PyObject* stmt, Dict& constants) {
    Ref target = get_attr(stmt, attr::target);
    Ref annotation = get_attr(stmt, attr::annotation);
    Ref value = get_attr(stmt, attr::value);
    Ref id = try_attr(target.get(), attr::id);
    if (!id) return;
    const Ref name = exact_text(id.get());
    constants.set(name.get(), annotated_record(name, stmt, annotation.get(), value.get()));
}

}  // namespace vyr
