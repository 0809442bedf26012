/*
 * Builds the records for module-level constants. Both entry points take a name from each target's
 * id, skip targets without one, store the record under that name and tally it in the shared
 * ConstantCounts. plain_record infers a type from the value. annotated_record analyses the
 * annotation text, then either checks whether a missing value's None fits the annotation or
 * compares the annotation with the value's inferred type. Each record starts from a fixed Field
 * layout, so its leading keys keep one order.
 */
#include "analysis/constants.hpp"

#include "analysis/constant_keys.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_keys.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <array>
#include <cstdint>
#include <string>

VYR_REGISTER_NAMES(constant_key)

namespace vyr {
namespace {

namespace ck = constant_key;

// The five shape tests, false until a test holds.
constexpr std::array<Field, 5> kShapeFields = {{
    {&type_key::is_generic, &fixed::false_}, {&type_key::is_union, &fixed::false_},
    {&type_key::is_literal, &fixed::false_}, {&type_key::is_protocol, &fixed::false_},
    {&type_key::is_callable, &fixed::false_},
}};

// has_annotation defaults to false here and to true in the annotated layout, so neither record
// builder sets it.
constexpr std::array<Field, 6> kPlainHeadFields = {{
    {&ck::name}, {&ck::line_number}, {&ck::has_annotation, &fixed::false_}, {&ck::value}, {&ck::type},
    {&ck::type_analysis},
}};
constexpr auto kPlainFields = join_fields(kPlainHeadFields, kShapeFields);

// An annotated record up to its nesting depth and parameter count; what follows depends on
// the value.
constexpr std::array<Field, 6> kAnnotatedHeadFields = {{
    {&ck::name}, {&ck::line_number}, {&ck::has_annotation, &fixed::true_}, {&ck::annotation}, {&ck::type_analysis},
    {&ck::is_optional, &fixed::false_},
}};
constexpr std::array<Field, 2> kAnnotatedDepthFields = {{
    {&ck::type_nesting_depth, &fixed::zero}, {&ck::type_parameter_count, &fixed::zero},
}};
constexpr std::array<Field, 1> kBaseTypeField = {{{&ck::base_type}}};
constexpr auto kAnnotatedFields = join_fields(kAnnotatedHeadFields, kShapeFields, kAnnotatedDepthFields);
// An optional annotation adds base_type before the shape tests; this is the only difference
// between the two annotated layouts.
constexpr auto kOptionalFields =
    join_fields(kAnnotatedHeadFields, kBaseTypeField, kShapeFields, kAnnotatedDepthFields);

Dict plain_record(const Ref& name, PyObject* stmt, PyObject* value, ConstantCounts& counts) {
    Ref line = line_number_of(stmt);
    Ref literal = types::literal_value(value);
    const std::string type = types::infer_type(value);
    const types::TypeFacts facts = types::type_facts_of(type);
    Dict analysis = types::analyze_type(type, facts);
    Dict record = shaped<kPlainFields>();
    record.set(ck::name, name);
    record.set(ck::line_number, line);
    record.set(ck::value, literal);
    record.set(ck::type, types::type_text(type));
    record.set(ck::type_analysis, analysis);
    types::write_shape_tests(record, facts, types::plain_shape_keys());
    // total counts every record, while the generic and union tallies add the facts' flags as 0 or
    // 1.
    ++counts.total;
    counts.generic += facts.generic;
    counts.unions += facts.is_union;
    return record;
}

Dict annotated_record(const Ref& name, PyObject* stmt, PyObject* annotation, PyObject* value,
                      ConstantCounts& counts) {
    Ref line = line_number_of(stmt);
    const std::string a = types::annotation_text(annotation);
    const types::TypeFacts facts = types::type_facts_of(a);
    Dict analysis = types::analyze_type(a, facts);
    const bool optional = facts.optional;
    Dict record = optional ? shaped<kOptionalFields>() : shaped<kAnnotatedFields>();
    record.set(ck::name, name);
    record.set(ck::line_number, line);
    record.set(ck::annotation, types::type_text(a));
    record.set(ck::type_analysis, analysis);
    if (optional) {
        record.set(ck::is_optional, Py_True);
        std::string storage;
        // storage is given to base_type_view so the returned view can refer to text built there;
        // it stays in scope until set_text has used it.
        record.set_text(ck::base_type, types::base_type_view(a, storage));
    }
    types::write_shape_tests(record, facts, types::plain_shape_keys());
    record.set_int_unless(ck::type_nesting_depth, facts.nesting_depth);
    record.set_int_unless(ck::type_parameter_count, facts.parameter_count);
    ++counts.total;
    ++counts.annotated;
    counts.generic += facts.generic;
    counts.unions += facts.is_union;

    // An annotation with no value reaches here as None. The keys set on either path are outside
    // the layout, so they come after the parameter count in the order they are set.
    if (value == Py_None) {
        // `NAME: annotation` without a value.
        record.set_none(ck::value);
        record.set(ck::inferred_type, type_name::None);
        // None fits when the facts mark the annotation optional, or when its text is exactly None
        // or Any. For example, int gives none_compatible false and a warning.
        const bool none_ok = optional || a == "None" || a == "Any";
        record.set_bool(ck::none_compatible, none_ok);
        if (!none_ok) record.set_text(ck::type_mismatch_warning, "Annotation '" + a + "' does not allow None value");
        return record;
    }

    record.set(ck::value, types::literal_value(value));
    const std::string inferred = types::infer_type(value);
    record.set(ck::inferred_type, types::type_text(inferred));
    const bool compatible = types::types_compatible(a, inferred);
    record.set_bool(ck::type_compatible, compatible);
    // Only the value path counts mismatches; a None value that does not fit gets a warning but
    // adds nothing to mismatches.
    counts.mismatches += !compatible;
    if (!compatible) {
        record.set_text(ck::type_mismatch_warning,
                        "Annotation '" + a + "' may not match inferred type '" + inferred + "'");
    }
    record.set(ck::inferred_type_analysis, types::analyze_type(inferred));
    return record;
}

}  // namespace

void record_assignment(PyObject* stmt, Dict& constants, ConstantCounts& counts) {
    Ref targets = get_attr(stmt, attr::targets);
    Ref value = get_attr(stmt, attr::value);
    for (Ref target : as_list(targets.get())) {
        // Attributes, subscripts, tuples and starred targets have no `id`.
        Ref id = try_attr(target.get(), attr::id);
        if (!id) continue;
        const Ref name = exact_text(id.get());
        // Each target of a chained assignment gets its own record from the same value, and each is
        // tallied. A name assigned again replaces its earlier record, but the counts keep both.
        constants.set(name.get(), plain_record(name, stmt, value.get(), counts));
    }
}

void record_annotated_assignment(PyObject* stmt, Dict& constants, ConstantCounts& counts) {
    Ref target = get_attr(stmt, attr::target);
    Ref annotation = get_attr(stmt, attr::annotation);
    Ref value = get_attr(stmt, attr::value);
    Ref id = try_attr(target.get(), attr::id);
    // A target without an id, such as an attribute or subscript, leaves no record and no tally.
    if (!id) return;
    const Ref name = exact_text(id.get());
    constants.set(name.get(), annotated_record(name, stmt, annotation.get(), value.get(), counts));
}

}  // namespace vyr
