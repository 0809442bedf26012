/*
 * Creates the int objects 0, 1 and 100 that shaped dictionaries start with, registered to run
 * alongside the interned-name tables, and builds a shape's template dictionary from its fields in
 * order.
 */
#include "core/build.hpp"

#include "core/interned.hpp"

namespace vyr {
namespace {

bool create_fixed_objects() {
    fixed::zero = PyLong_FromLong(0);
    fixed::one = PyLong_FromLong(1);
    fixed::hundred = PyLong_FromLong(100);
    return fixed::zero != nullptr && fixed::one != nullptr && fixed::hundred != nullptr;
}

[[maybe_unused]] const bool fixed_objects_registered = interned::add_table(&create_fixed_objects);

}  // namespace

Ref build_shape(std::span<const Field> fields) {
    Dict shape;
    for (const Field& field : fields) shape.set(*field.key, *field.value);
    return shape.take();
}

}  // namespace vyr
