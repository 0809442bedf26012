// JSON values of the job documents: any Python object converted without ever failing, and
// the compact writer the documents are sent with.
//
// Objects are std::map keyed by text, so their keys come out in ascending byte order and
// writing a key again replaces its value. Integers are signed or unsigned 64-bit, floats finite
// doubles.
#pragma once

#include "core/ref.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace vyr::json {

using Value = nlohmann::json;

// A value that has no JSON text (a text that is not UTF-8, a float that is not finite).
struct SerializeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Converts any Python object; never raises (every failed interpreter call is cleared). Values
// JSON cannot hold become small tagged objects ({"__type__": "bytes", "data": ...} and the like)
// or their repr text. A container met again inside itself, and a container nested beyond the
// native recursion bound, is written as its repr text, or "<unserializable>" when repr fails.
// A lone surrogate in a text is written as U+FFFD.
Value to_json_value(PyObject* object) noexcept;

// Compact text; floats in shortest round-trip form with a '.' or an exponent, no "e+".
// Throws SerializeError when the value cannot be written; what() is the reason.
std::string dump(const Value& value);

// A Python object (dict/list/str/int/float/bool/None) from a Value: used by test hooks.
// Throws PyErrorSet when the interpreter fails (RecursionError for a value nested too deep).
Ref to_python(const Value& value);

}  // namespace vyr::json
