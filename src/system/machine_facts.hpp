// The pure half of the machine information: what each probe makes of the bytes the operating
// system hands back, and the fingerprint. Nothing here calls the system or the interpreter, so
// every rule can be checked on tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyr::machine {

inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kNoMac = "00:00:00:00:00:00";
inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// The host name in a buffer filled by the system: up to the first NUL byte or the end of the
// buffer; "unknown" when those bytes are not UTF-8.
std::string host_name_text(std::string_view buffer);

struct OsRelease {
    std::string name;
    std::string version;
};

// NAME and VERSION_ID of an os-release file, each falling back to DISTRIB_ID and
// DISTRIB_RELEASE of an lsb-release file, then to "unknown" (empty texts for missing files).
OsRelease os_release_of(std::string_view os_release, std::string_view lsb_release);

// One entry of the interface address list: whether it is a link-layer (packet) address, and
// its address bytes.
struct InterfaceAddress {
    bool link_layer;
    std::string_view bytes;
};

// The first link-layer address of at least six bytes whose first six are not all zero, as
// "0A:1B:2C:3D:4E:5F"; "00:00:00:00:00:00" when there is none.
std::string mac_text(std::span<const InterfaceAddress> entries);

struct Processors {
    std::size_t count;  // the "processor" entries
    std::string brand;  // the "model name" of the first entry, or "unknown"
};

Processors processors_of(std::string_view cpuinfo);

// MemTotal of a meminfo text in bytes; 0 when it is missing.
std::uint64_t memory_total_of(std::string_view meminfo);

struct FingerprintSource {
    std::string_view name, mac, cpu_brand;
    std::uint64_t total_memory;
    std::string_view arch, os;
};

// NAME-MAC-BRAND-MEMORY-ARCH-OS, the text the fingerprint hashes.
std::string fingerprint_text(const FingerprintSource& source);

// The first eight bytes of the SHA-256 of `text`, read big-endian; nothing only when libcrypto
// cannot compute the digest.
std::optional<std::uint64_t> fingerprint_of(std::string_view text);

}  // namespace vyr::machine
