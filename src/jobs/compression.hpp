// The request body as the service expects it: one zlib stream (two-byte header, deflate data,
// Adler-32 trailer) at level 6, built in memory in one pass.
#pragma once

#include <string>
#include <string_view>

namespace vyr::jobs {

struct Compressed {
    std::string bytes;
    std::string error;  // empty on success, else the complete failure text
};

// Pure native code: safe to call without the interpreter lock.
Compressed zlib_compress(std::string_view text);

}  // namespace vyr::jobs
