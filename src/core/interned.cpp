#include "core/interned.hpp"

#include <array>
#include <cstddef>

namespace vyr::interned {
namespace {

// Filled by static initialisers before the module's init function runs; a fixed array
// keeps registration free of allocation and of initialisation-order questions.
constexpr std::size_t kMaxTables = 128;
std::array<InternFn, kMaxTables> g_tables{};
std::size_t g_count = 0;
bool g_overflow = false;
bool g_done = false;

}  // namespace

bool add_table(InternFn fn) noexcept {
    if (g_count >= kMaxTables) {
        g_overflow = true;
        return false;
    }
    g_tables[g_count++] = fn;
    return true;
}

bool intern_all() {
    if (g_done) return true;
    if (g_overflow) {
        PyErr_SetString(PyExc_SystemError, "vyr_utils: too many interned name tables");
        return false;
    }
    for (std::size_t i = 0; i < g_count; ++i) {
        if (!g_tables[i]()) return false;
    }
    g_done = true;
    return true;
}

}  // namespace vyr::interned
