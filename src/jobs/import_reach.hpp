// When an import statement of a file runs: always when the module is imported, only on some
// paths, never on this interpreter, or only for type checkers. A test file may copy a line
// that always runs; one that runs on some paths only when what it imports is there.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>

namespace vyr::jobs {

// Ordered from the surest to the least sure: a statement inside two blocks has the later of
// their reaches.
enum class Reach : std::uint8_t {
    Always,        // the module's body, a class body, a try without an import fallback
    Maybe,         // a function body, a loop, a with, an undecided if, a try whose handlers catch a failed import
    Never,         // an if whose test is false on this interpreter (sys.version_info, sys.platform)
    TypeChecking,  // an `if TYPE_CHECKING:` block
};

inline Reach within(Reach outer, Reach inner) noexcept { return std::max(outer, inner); }

// Of two statements that bind the same name, the surer.
inline Reach surer(Reach a, Reach b) noexcept { return std::min(a, b); }

// The reach of the statements in `node`'s own `body`, for a node reached with `outer`.
Reach body_reach(PyObject* node, Reach outer);

// Whether an `if` test names TYPE_CHECKING (`TYPE_CHECKING`, `typing.TYPE_CHECKING`).
bool tests_type_checking(PyObject* test);

}  // namespace vyr::jobs
