// Reading a source file as text, the one way every entry point reads one.
#pragma once

#include "core/ref.hpp"

#include <string>
#include <string_view>

namespace vyr {

struct SourceText {
    Ref text;           // a str on success
    std::string error;  // the reason otherwise, e.g. "No such file or directory (os error 2)"
};

// Reads the whole file and decodes it as strict UTF-8. A leading UTF-8 byte-order mark is
// dropped: it is valid at the start of a Python file, but the parser rejects it inside text.
// Bytes that are not UTF-8 are decoded with the encoding a coding cookie declares in the first
// two lines, as the interpreter allows; without one, or when it is unknown or does not decode
// them, the reason is "stream did not contain valid UTF-8". A FIFO, socket or device is refused
// before it is opened ("not a regular file"). Signals are handled between chunks of the read, and
// a call interrupted by one whose handler does not raise is retried; a handler's exception
// (KeyboardInterrupt) raises. `path` is UTF-8 text.
SourceText read_source_file(std::string_view path);

}  // namespace vyr
