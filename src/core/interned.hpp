// Interned Python strings for attribute names and result keys, created once when the module
// initialises and kept for the life of the process. Analysis code reads `attr::lineno` or
// writes `key::line_number` and never builds a name string per read.
//
// Each area declares its own list with an X-macro and VYR_DEFINE_NAMES in a header, and
// registers it once with VYR_REGISTER_NAMES in a source file:
//
//     #define VYR_IMPORT_KEYS(X) X(is_typing, "is_typing") X(as, "as")
//     VYR_DEFINE_NAMES(import_key, VYR_IMPORT_KEYS)
//     ...
//     VYR_REGISTER_NAMES(import_key)   // in imports.cpp
#pragma once

#include "core/ref.hpp"

namespace vyr::interned {

using InternFn = bool (*)();

// Adds a table to the set interned by intern_all(); called from static initialisers.
bool add_table(InternFn fn) noexcept;

// Interns every registered table; false with a Python error set on failure.
bool intern_all();

}  // namespace vyr::interned

#define VYR_NAME_DECLARE(id, text) inline PyObject* id = nullptr;
#define VYR_NAME_INTERN(id, text) \
    if ((id = PyUnicode_InternFromString(text)) == nullptr) return false;

#define VYR_DEFINE_NAMES(ns, LIST)                                   \
    namespace vyr::ns {                                              \
    LIST(VYR_NAME_DECLARE)                                           \
    inline bool intern_table() {                                     \
        LIST(VYR_NAME_INTERN)                                        \
        return true;                                                 \
    }                                                                \
    }

#define VYR_REGISTER_NAMES(ns) \
    [[maybe_unused]] static const bool ns##_names_registered = ::vyr::interned::add_table(&::vyr::ns::intern_table);
