// _vyr_testing: a private module that exposes building blocks of vyr_utils to its test
// suite. It is not part of the public interface.
#include "core/interned.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <cstddef>

namespace vyr::testing {
namespace {

constexpr std::size_t kMaxHooks = 128;
std::array<PyMethodDef, kMaxHooks + 1> g_methods{};  // the last slot stays the sentinel
std::size_t g_count = 0;
bool g_overflow = false;

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_vyr_testing", "Test hooks of vyr_utils (private).", -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

bool add_hook(const char* name, PyCFunction function) noexcept {
    if (g_count >= kMaxHooks) {
        g_overflow = true;
        return false;
    }
    g_methods[g_count++] = PyMethodDef{name, function, METH_FASTCALL | METH_KEYWORDS, nullptr};
    return true;
}

}  // namespace vyr::testing

PyMODINIT_FUNC PyInit__vyr_testing(void) {
    using namespace vyr::testing;
    if (g_overflow) {
        PyErr_SetString(PyExc_ImportError, "_vyr_testing: too many hooks");
        return nullptr;
    }
    if (!vyr::interned::intern_all() || !vyr::init_panic_type("_vyr_testing.PanicException")) return nullptr;
    g_module.m_methods = g_methods.data();
    return PyModule_Create(&g_module);
}
