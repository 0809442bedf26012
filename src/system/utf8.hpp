// Strict UTF-8: the shortest form of a code point from U+0000 to U+10FFFF that is not a
// surrogate, as JSON text and Python's strict decoder require.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr::utf8 {

// One step through UTF-8 bytes: a well-formed sequence, or the longest start of one that the
// following byte (or the end) breaks, at least one byte, which stands for one U+FFFD.
struct Step {
    std::size_t length;
    bool valid;
};

constexpr Step step(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true};
    // The range the second byte must lie in, which rules out overlong forms, surrogates and
    // code points above U+10FFFF; every further byte is a plain continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return {i, false};
        const unsigned char next = byte(at + i);
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return {i, false};
    }
    return {length, true};
}

// The length of the well-formed sequence that starts at text[at], or 0 when none does.
constexpr std::size_t sequence_length(std::string_view text, std::size_t at) noexcept {
    const Step found = step(text, at);
    return found.valid ? found.length : 0;
}

constexpr bool is_valid(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const Step found = step(text, at);
        if (!found.valid) return false;
        at += found.length;
    }
    return true;
}

// The bytes with every ill-formed part replaced by U+FFFD.
inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Step found = step(bytes, at);
        out.append(found.valid ? bytes.substr(at, found.length) : std::string_view("\xEF\xBF\xBD"));
        at += found.length;
    }
    return out;
}

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of `code_point` (a scalar value, or a surrogate written the way the
// interpreter's "surrogatepass" handler writes it).
inline void append(std::string& out, char32_t code_point) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

// UTF-8 that the interpreter wrote with surrogates passed through, with each surrogate replaced
// by `replace(surrogate)`. Everything else in such text is well-formed, so a byte 0xED followed
// by 0xA0 or more always leads a three-byte surrogate.
template <class Replace>
std::string with_surrogates_replaced(std::string_view text, Replace&& replace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
        if (byte(at) == 0xED && at + 2 < text.size() && byte(at + 1) >= 0xA0) {
            append(out, replace(0xD000 | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F)));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace vyr::utf8
