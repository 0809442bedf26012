/*
 * Gathers a description of the host into a Python dict. Each probe asks the system (gethostname,
 * files under /etc and /proc, a connected datagram socket, getifaddrs, sysconf) and hands the raw
 * result to the parsers in machine_facts, which apply fixed fallback texts. collect_machine_info
 * runs the probes one after another, hashes the fingerprint from name, MAC, brand, memory,
 * architecture and OS name, then fills the dict under the machine_key names. Descriptor and a
 * unique_ptr release descriptors and the interface list on every exit. The only error it raises
 * itself is a missing digest.
 */
#include "system/machine_info.hpp"

#include "core/build.hpp"
#include "core/interned.hpp"
#include "system/machine_facts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Pairs of identifier and dict key text; the identifiers are used below as machine_key::name.
#define VYR_MACHINE_KEYS(X)                                                                             \
    X(machine_name, "machine_name") X(machine_os, "machine_os") X(machine_os_version, "machine_os_version") \
    X(machine_os_arch, "machine_os_arch") X(machine_ip, "machine_ip") X(machine_mac, "machine_mac")         \
    X(cpu_count, "cpu_count") X(cpu_brand, "cpu_brand") X(total_memory, "total_memory")                     \
    X(machine_fingerprint, "machine_fingerprint")
VYR_DEFINE_NAMES(machine_key, VYR_MACHINE_KEYS)
VYR_REGISTER_NAMES(machine_key)

namespace vyr {
namespace {

// The processor architecture this module was built for.
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
// Any other target architecture reports "unknown", which also feeds into the fingerprint.
constexpr std::string_view kArch = "unknown";
#endif

// Where the local-address probe "connects" to: public addresses, outside every private, local
// and documentation range, so the default route answers for them. A datagram socket only picks
// its route and source address on connect; nothing is sent.
struct RouteProbe {
    int family;
    const char* target;
};
// The array order is the order of preference, so an IPv4 route wins over IPv6.
constexpr std::array<RouteProbe, 2> kRouteProbes{{{AF_INET, "8.8.8.8"}, {AF_INET6, "2001:4860:4860::8888"}}};
constexpr std::uint16_t kProbePort = 9;

// Closes a descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        // A negative fd marks a failed open or socket call, which has nothing to close.
        if (fd >= 0) ::close(fd);
    }
};

// The contents of a small system file (under /etc or /proc, whose sizes read as 0); empty when
// it cannot be read.
std::string read_system_file(const char* path) {
    // The cap is 16 MiB (16 << 20 bytes). It is checked before each read, so the result can exceed
    // it by at most one buffer of 16 KiB.
    constexpr std::size_t kLimit = 16u << 20;
    Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return {};
    std::string bytes;
    char buffer[1 << 14];
    while (bytes.size() < kLimit) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        // An interrupted read is retried. Any other error discards what was read so far and
        // returns an empty text.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string host_name() {
    const long longest = ::sysconf(_SC_HOST_NAME_MAX);
    // sysconf returns -1 when the limit is undetermined, hence the HOST_NAME_MAX fallback. The
    // extra zero byte guarantees a NUL for host_name_text to stop at, even if the name fills the
    // buffer.
    std::string buffer(static_cast<std::size_t>(longest > 0 ? longest : HOST_NAME_MAX) + 1, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) return std::string(machine::kUnknown);
    return machine::host_name_text(buffer);
}

std::optional<std::string> source_address_towards(const RouteProbe& probe) {
    Descriptor socket{::socket(probe.family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return std::nullopt;
    sockaddr_storage remote{};
    socklen_t remote_length = 0;
    if (probe.family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&remote);
        address->sin_family = AF_INET;
        address->sin_port = htons(kProbePort);
        ::inet_pton(AF_INET, probe.target, &address->sin_addr);
        remote_length = sizeof(sockaddr_in);
    } else {
        auto* address = reinterpret_cast<sockaddr_in6*>(&remote);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(kProbePort);
        ::inet_pton(AF_INET6, probe.target, &address->sin6_addr);
        remote_length = sizeof(sockaddr_in6);
    }
    // Connecting fails when there is no route for that family, so local_address moves on to the
    // next probe.
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&remote), remote_length) != 0) return std::nullopt;
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    // getsockname reports the source address the kernel chose for that route.
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return std::nullopt;
    const void* address = probe.family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr);
    // INET6_ADDRSTRLEN is large enough for both the IPv4 and IPv6 text forms.
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(probe.family, address, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

// The address of the default outbound interface (IPv4 first); 127.0.0.1 without a route.
std::string local_address() {
    for (const RouteProbe& probe : kRouteProbes) {
        if (auto address = source_address_towards(probe)) return std::move(*address);
    }
    return std::string(machine::kLoopbackAddress);
}

std::string mac_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::string(machine::kNoMac);
    // The InterfaceAddress views point into this list. mac_text runs before `owned` frees it,
    // including when something throws.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    std::vector<machine::InterfaceAddress> entries;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address are left out entirely.
        if (entry->ifa_addr == nullptr) continue;
        if (entry->ifa_addr->sa_family != AF_PACKET) {
            // Non-packet entries are kept only as non-link-layer placeholders, which mac_text
            // passes over.
            entries.push_back({false, {}});
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // sll_halen is clamped to the size of the sll_addr array, so the view never reaches past
        // it.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        entries.push_back({true, {reinterpret_cast<const char*>(link->sll_addr), length}});
    }
    return machine::mac_text(entries);
}

machine::Processors processors() {
    machine::Processors found = machine::processors_of(read_system_file("/proc/cpuinfo"));
    // A count of zero means cpuinfo gave no "processor" lines, for example because it read as
    // empty.
    if (found.count == 0) {
        // /proc not mounted: the count still comes from the system, the brand stays unknown.
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (online > 0) found.count = static_cast<std::size_t>(online);
    }
    return found;
}

}  // namespace

Ref collect_machine_info() {
    const std::string name = host_name();
    const machine::OsRelease release =
        machine::os_release_of(read_system_file("/etc/os-release"), read_system_file("/etc/lsb-release"));
    const std::string address = local_address();
    const std::string mac = mac_address();
    const machine::Processors cpus = processors();
    const std::uint64_t memory = machine::memory_total_of(read_system_file("/proc/meminfo"));
    const std::optional<std::uint64_t> fingerprint =
        machine::fingerprint_of(machine::fingerprint_text({name, mac, cpus.brand, memory, kArch, release.name}));
    if (!fingerprint) raise(PyExc_RuntimeError, "SHA-256 digest unavailable from libcrypto");

    Dict info;
    info.set_text(machine_key::machine_name, name);
    info.set_text(machine_key::machine_os, release.name);
    info.set_text(machine_key::machine_os_version, release.version);
    info.set_text(machine_key::machine_os_arch, kArch);
    info.set_text(machine_key::machine_ip, address);
    info.set_text(machine_key::machine_mac, mac);
    info.set_size(machine_key::cpu_count, cpus.count);
    info.set_text(machine_key::cpu_brand, cpus.brand);
    // Memory and fingerprint are unsigned 64-bit and can exceed the signed range; the fingerprint
    // uses all 64 bits.
    info.set(machine_key::total_memory, Ref::checked(PyLong_FromUnsignedLongLong(memory)));
    info.set(machine_key::machine_fingerprint, Ref::checked(PyLong_FromUnsignedLongLong(*fingerprint)));
    return info.take();
}

}  // namespace vyr
