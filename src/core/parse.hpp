// Parsing source text with the interpreter's own parser.
#pragma once

#include "core/ref.hpp"

#include <string>

namespace vyr {

struct ParseOutcome {
    Ref tree;           // the module node on success
    std::string error;  // "TypeName: message" when the parser raised
};

// Calls `ast.parse(code)` (default file name, exec mode). Failing to import `ast` raises;
// an exception from the parser comes back as its display text. An exception that is not an
// Exception subclass (KeyboardInterrupt, SystemExit) is never swallowed: it propagates.
ParseOutcome parse_module(PyObject* code);

// "TypeQualname: str(exc)" of a normalised exception; when str() itself fails, the type
// name followed by ": <exception str() failed>".
std::string exception_display_text(PyObject* exc);

}  // namespace vyr
