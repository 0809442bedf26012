// The names a module binds at its top level. Such a name needs no import line of its own in a
// test: it comes with the module.
#pragma once

#include <Python.h>

#include <set>
#include <string>

namespace vyr::jobs {

using NameSet = std::set<std::string, std::less<>>;

// Classes, functions, assignment and annotated-assignment targets, loop and with targets,
// `except ... as` names and imported names of the module's body, also inside its `if`, `try`,
// `with`, loop and `match` blocks. The body of an `if TYPE_CHECKING:` runs for type checkers
// only and binds nothing.
NameSet module_level_names(PyObject* module);

}  // namespace vyr::jobs
