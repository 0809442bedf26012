// The kinds of syntax-tree nodes the analysis dispatches on.
#pragma once

#include <cstdint>

namespace vyr {

// The concrete node classes of the `ast` module; Other is any other class name.
enum class Kind : std::uint8_t {
    Other,
#define X(name) name,
#include "core/kinds.def"
#undef X
};

}  // namespace vyr
