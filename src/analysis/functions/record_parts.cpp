#include "analysis/functions/record_parts.hpp"

#include "analysis/functions/function_keys.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"

#include <string>

namespace vyr::functions {
namespace {

namespace fk = function_key;

constexpr ShapeKeys kPlainShapeKeys = {&fk::is_generic, &fk::is_union, &fk::is_literal, &fk::is_protocol,
                                       &fk::is_callable};

}  // namespace

const ShapeKeys& plain_shape_keys() noexcept { return kPlainShapeKeys; }

void write_shape_tests(Dict& record, std::string_view type, const ShapeKeys& keys) {
    record.set_bool(*keys[0], types::is_generic_type(type));
    record.set_bool(*keys[1], types::is_union_type(type));
    record.set_bool(*keys[2], types::is_literal_type(type));
    record.set_bool(*keys[3], types::is_protocol_type(type));
    record.set_bool(*keys[4], types::is_callable_type(type));
}

Dict attribute_record(PyObject* name, PyObject* value, PyObject* stmt) {
    const std::string type = types::infer_type(value);
    Dict record;
    record.set(fk::name, name);
    record.set(fk::value, types::literal_value(value));
    record.set_text(fk::type, type);
    record.set(fk::type_analysis, types::analyze_type(type));
    write_shape_tests(record, type, kPlainShapeKeys);
    record.set(fk::line_number, line_number_of(stmt));
    return record;
}

}  // namespace vyr::functions
