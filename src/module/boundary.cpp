#include "module/boundary.hpp"

namespace vyr {
namespace {

// Lives as long as the process, like the module that raises it.
PyObject* g_panic_type = nullptr;

}  // namespace

bool init_panic_type(const char* qualified_name) {
    if (g_panic_type != nullptr) return true;
    g_panic_type = PyErr_NewExceptionWithDoc(
        qualified_name,
        "An internal error of the native code, reported instead of terminating the process.",
        PyExc_RuntimeError, nullptr);
    return g_panic_type != nullptr;
}

void set_panic(const char* message) noexcept {
    PyErr_SetString(g_panic_type != nullptr ? g_panic_type : PyExc_SystemError, message);
}

}  // namespace vyr
