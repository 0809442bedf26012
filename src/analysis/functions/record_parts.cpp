/*
 * Builds the record of an assigned attribute from its value expression: the type is inferred from
 * the value, its facts feed both type_analysis and the shape tests, and the results are filled
 * into a template whose key order is fixed.
 */
#include "analysis/functions/record_parts.hpp"

#include "analysis/functions/function_keys.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"

#include <array>
#include <string>

namespace vyr::functions {

namespace fk = function_key;

namespace {

// Key order of each attribute record; the five shape flags start false, their value for a plain
// type.
constexpr std::array<Field, 10> kAttributeFields = {{
    {&fk::name}, {&fk::value}, {&fk::type}, {&fk::type_analysis}, {&fk::is_generic, &fixed::false_},
    {&fk::is_union, &fixed::false_}, {&fk::is_literal, &fixed::false_}, {&fk::is_protocol, &fixed::false_},
    {&fk::is_callable, &fixed::false_}, {&fk::line_number},
}};

}  // namespace

// Every value is computed before the record is created, and `name` is stored as given, so the
// caller decides its text.
Dict attribute_record(PyObject* name, PyObject* value, PyObject* stmt) {
    const std::string type = types::infer_type(value);
    Ref literal = types::literal_value(value);
    const types::TypeFacts facts = types::type_facts_of(type);
    Dict analysis = types::analyze_type(type, facts);
    Ref line = line_number_of(stmt);
    Dict record = shaped<kAttributeFields>();
    record.set(fk::name, name);
    record.set(fk::value, literal);
    record.set(fk::type, types::type_text(type));
    record.set(fk::type_analysis, analysis);
    types::write_shape_tests(record, facts, types::plain_shape_keys());
    record.set(fk::line_number, line);
    return record;
}

}  // namespace vyr::functions
