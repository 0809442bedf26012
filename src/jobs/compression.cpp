/*
 * Compresses text into a single zlib stream at level 6, feeding deflate in pieces and checking the
 * stop callback before each one. drain grows the output string one chunk at a time and trims it
 * back to what deflate wrote. DeflateStream ends the stream on every return once it has been
 * initialised. All Z_NO_FLUSH passes come before the single Z_FINISH pass.
 */
#include "jobs/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace vyr::jobs {
namespace {

constexpr int kLevel = 6;
constexpr std::size_t kChunk = 64 * 1024;

std::string zlib_error(const z_stream& stream, int code) { return stream.msg != nullptr ? stream.msg : zError(code); }

// Runs deflate with `flush` until it leaves output space unused, appending what it writes.
int drain(z_stream& stream, int flush, std::string& out) {
    int code = Z_OK;
    do {
        const std::size_t used = out.size();
        out.resize(used + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(kChunk);
        code = deflate(&stream, flush);
        // Trims the unwritten tail: if deflate wrote 100 of 65536 bytes, avail_out is 65436 and
        // the size becomes used + 100.
        out.resize(used + kChunk - stream.avail_out);
        if (code == Z_STREAM_ERROR) return code;
    } while (stream.avail_out == 0);
    return code;
}

struct DeflateStream {
    z_stream stream{};
    // Set only after deflateInit succeeds, so deflateEnd never runs on an uninitialised stream.
    bool open = false;
    ~DeflateStream() {
        if (open) deflateEnd(&stream);
    }
};

}  // namespace

Compressed zlib_compress(std::string_view text, const std::function<bool()>& stop) {
    Compressed result;
    DeflateStream z;
    int code = deflateInit(&z.stream, kLevel);
    if (code != Z_OK) {
        result.error = "Compression failed: " + zlib_error(z.stream, code);
        return result;
    }
    z.open = true;
    result.bytes.reserve(deflateBound(&z.stream, static_cast<uLong>(text.size())));

    // Pieces of a size a zlib length can count, small enough that a look at `stop` comes every
    // few milliseconds.
    static_assert(kCompressPiece <= std::numeric_limits<uInt>::max());
    for (std::size_t offset = 0; offset < text.size();) {
        if (stop && stop()) {
            result.stopped = true;
            return result;
        }
        const std::size_t piece = std::min(kCompressPiece, text.size() - offset);
        z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
        z.stream.avail_in = static_cast<uInt>(piece);
        code = drain(z.stream, Z_NO_FLUSH, result.bytes);
        // Z_BUF_ERROR only means deflate could make no progress, so it is not treated as a
        // failure.
        if (code != Z_OK && code != Z_BUF_ERROR) {
            result.error = "Compression failed: " + zlib_error(z.stream, code);
            return result;
        }
        // Advances by the bytes deflate consumed; with avail_in at 0, a full 262144-byte piece
        // moves offset by 262144.
        offset += piece - z.stream.avail_in;
    }
    // Runs even for empty text, which skips the loop, so the header and trailer are still written.
    code = drain(z.stream, Z_FINISH, result.bytes);
    if (code != Z_STREAM_END) result.error = "Compression finish failed: " + zlib_error(z.stream, code);
    return result;
}

}  // namespace vyr::jobs
