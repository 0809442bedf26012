#include "analysis/functions/record_parts.hpp"

#include "analysis/functions/function_keys.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"

#include <string>

namespace vyr::functions {

namespace fk = function_key;

Dict attribute_record(PyObject* name, PyObject* value, PyObject* stmt) {
    const std::string type = types::infer_type(value);
    Dict record;
    record.set(fk::name, name);
    record.set(fk::value, types::literal_value(value));
    record.set_text(fk::type, type);
    record.set(fk::type_analysis, types::analyze_type(type));
    types::write_shape_tests(record, type, types::plain_shape_keys());
    record.set(fk::line_number, line_number_of(stmt));
    return record;
}

}  // namespace vyr::functions
