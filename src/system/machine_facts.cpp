/*
 * Turns the raw texts and address lists the operating system returns into displayable machine
 * facts, plus the fingerprint built from them. Line-oriented inputs go through for_each_line and
 * trimmed; release_field keeps the last matching assignment, passing its value through unquoted
 * and then shown, so an empty or non-UTF-8 value counts as missing. fingerprint_text joins the
 * facts into one text, and fingerprint_of hashes it with libcrypto's EVP_Digest. No function keeps
 * state, so each can be called alone and in any order.
 */
#include "system/machine_facts.hpp"

#include "system/utf8.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace vyr::machine {
namespace {

// No '\n' here because lines are split on it first; '\r' is listed so the CR of a CRLF line is
// stripped.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) noexcept {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // An empty or all-blank text returns an empty view; otherwise the length is last - first + 1,
    // e.g. "  ab \r" gives first 2, last 3, so "ab".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `visit(line)` for every line of `text`.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    // A trailing '\n' yields no extra empty line because the loop stops once the text is used up,
    // but blank lines in the middle are visited as empty views.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // When there is no '\n', substr(0, npos) takes the rest, so a last line without a newline
        // is still visited.
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// A value that can be shown: UTF-8 and not empty.
std::optional<std::string> shown(std::string value) {
    if (value.empty() || !utf8::is_valid(value)) return std::nullopt;
    return value;
}

// A shell-style assignment value: "double quoted" (with \" \\ \$ \` escapes), 'single quoted'
// or bare.
std::string unquoted(std::string_view value) {
    // Single-quoted values are taken literally, with no escape handling; a lone quote (size 1)
    // falls through and stays bare.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    // Anything not both starting and ending with '"', including a single '"', is returned
    // unchanged.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only these four characters lose their backslash; a backslash before any other character,
        // or at the very end, is kept. For example \"a\\b\" reads as "a\b".
        if (value[i] == '\\' && i + 1 < value.size() && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

// The last assignment to `key` in a KEY=VALUE file, when it is not empty and is UTF-8.
std::optional<std::string> release_field(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        line = trimmed(line);
        // The byte right after the key must be '=', so "NAMEX=1" and "NAME =1" do not match
        // "NAME". The size check keeps line[key.size()] in range.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            // Each match overwrites `found`, so a later empty or non-UTF-8 assignment erases an
            // earlier good one and the field reads as missing.
            found = shown(unquoted(trimmed(line.substr(key.size() + 1))));
        }
    });
    return found;
}

std::string field_or_unknown(std::string_view first, std::string_view first_key, std::string_view second,
                             std::string_view second_key) {
    // The second file is consulted only when the first yields nothing for its key.
    if (auto value = release_field(first, first_key)) return std::move(*value);
    if (auto value = release_field(second, second_key)) return std::move(*value);
    return std::string(kUnknown);
}

}  // namespace

std::string host_name_text(std::string_view buffer) {
    // Without a NUL byte, find returns npos and the whole buffer is taken. A buffer starting with
    // NUL gives an empty name, which is valid UTF-8 and is returned as is.
    const std::string_view name = buffer.substr(0, buffer.find('\0'));
    return utf8::is_valid(name) ? std::string(name) : std::string(kUnknown);
}

OsRelease os_release_of(std::string_view os_release, std::string_view lsb_release) {
    // The two fields fall back independently, so the name may come from os-release while the
    // version comes from lsb-release.
    return {field_or_unknown(os_release, "NAME", lsb_release, "DISTRIB_ID"),
            field_or_unknown(os_release, "VERSION_ID", lsb_release, "DISTRIB_RELEASE")};
}

std::string mac_text(std::span<const InterfaceAddress> entries) {
    constexpr std::size_t kLength = 6;
    const auto chosen = std::find_if(entries.begin(), entries.end(), [](const InterfaceAddress& entry) {
        return entry.link_layer && entry.bytes.size() >= kLength &&
               std::any_of(entry.bytes.begin(), entry.bytes.begin() + kLength, [](char c) { return c != 0; });
    });
    if (chosen == entries.end()) return std::string(kNoMac);
    // Upper-case digits; bytes past the sixth are ignored. For example 0x0A becomes "0A".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < kLength; ++i) {
        const auto byte = static_cast<unsigned char>(chosen->bytes[i]);
        if (i > 0) out += ':';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

// Lines "key<TAB>: value"; an entry starts at each "processor" line.
Processors processors_of(std::string_view cpuinfo) {
    Processors processors{0, {}};
    std::optional<std::string> brand;
    for_each_line(cpuinfo, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = trimmed(line.substr(0, colon));
        if (key == "processor") {
            ++processors.count;
        } else if (key == "model name" && processors.count <= 1 && !brand) {
            brand = shown(std::string(trimmed(line.substr(colon + 1))));
            // A first model name that is empty or not UTF-8 still blocks every later one.
            if (!brand) brand = std::string(kUnknown);
        }
    });
    processors.brand = brand ? std::move(*brand) : std::string(kUnknown);
    return processors;
}

// "MemTotal:       16318412 kB"
std::uint64_t memory_total_of(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemTotal:";
    std::uint64_t total = 0;
    for_each_line(meminfo, [&](std::string_view line) {
        if (!line.starts_with(kKey)) return;
        const std::string_view amount = trimmed(line.substr(kKey.size()));
        std::uint64_t kibibytes = 0;
        // from_chars stops at the first non-digit, so the " kB" suffix is ignored. An empty or
        // non-numeric amount leaves the line unused.
        const auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), kibibytes);
        // The bound keeps the multiplication from wrapping; a larger value is skipped. Example:
        // 16318412 kB becomes 16710053888 bytes. A later valid MemTotal line overwrites an earlier
        // one.
        if (error == std::errc{} && kibibytes <= UINT64_MAX / 1024) total = kibibytes * 1024;
    });
    return total;
}

std::string fingerprint_text(const FingerprintSource& source) {
    std::string text;
    // Each of the first three parts is followed by '-'. Parts are not escaped, so a '-' inside a
    // part looks the same as a separator.
    for (const std::string_view part : {source.name, source.mac, source.cpu_brand}) {
        text += part;
        text += '-';
    }
    // Memory is written in decimal bytes.
    text += std::to_string(source.total_memory);
    text += '-';
    text += source.arch;
    text += '-';
    text += source.os;
    return text;
}

std::optional<std::uint64_t> fingerprint_of(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Fewer than eight digest bytes would leave nothing to read, so that counts as a failure too.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // The first digest byte ends up most significant.
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return value;
}

}  // namespace vyr::machine
