// Reading a source file as UTF-8 text.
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
SourceText read_source_file(std::string_view path);

}  // namespace vyr
