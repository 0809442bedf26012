// The request body as the service expects it: one zlib stream (two-byte header, deflate data,
// Adler-32 trailer) at level 6, built in memory in one pass.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vyr::jobs {

struct Compressed {
    std::string bytes;
    std::string error;     // empty on success, else the complete failure text
    bool stopped = false;  // `stop` asked to give up; `bytes` is incomplete
};

// Pure native code: safe to call without the interpreter lock. The text is fed in pieces of
// kCompressPiece bytes (the stream is the same however it is cut), and `stop`, when given, is
// asked before each piece whether to give up.
inline constexpr std::size_t kCompressPiece = 256 * 1024;
Compressed zlib_compress(std::string_view text, const std::function<bool()>& stop = {});

}  // namespace vyr::jobs
