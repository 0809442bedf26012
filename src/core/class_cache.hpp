// What the node reads learn about a node class, kept across calls: its kind, and whether a
// field read of its instances may be answered by the instance dictionary. Used by access.cpp
// only.
//
// An entry is keyed by the class's address and its version tag. The interpreter sets a class's
// tag to 0 whenever the class or one of its bases changes (an attribute set or deleted, new
// bases), and hands out tags that are never reused, so a tag that still matches proves the
// class is the one cached and unchanged; a class freed and replaced by another at the same
// address carries a new tag. The cached address is compared, never followed. A renamed class
// keeps its tag on some interpreters, so a heap class's name object is compared as well (the
// entry holds the name, so that object cannot be replaced by a new one at its address).
//
// The table is shared by all threads, which only touch it while they hold the interpreter
// lock, and it never calls into the interpreter between reading and writing an entry. A build
// without the interpreter lock caches nothing.
#pragma once

#include "core/kind.hpp"
#include "core/ref.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vyr::class_cache {

// A field read of an instance may look in its instance dictionary first, unless the field's
// name is one of `shadowed` (a data descriptor of the class, which wins over the instance).
// Names beginning with "_" always take the generic lookup, so the many dunder descriptors
// (`__dict__`, `__class__`, ...) need no entry.
inline constexpr std::size_t kMaxShadowed = 6;

struct Entry {
    PyTypeObject* type = nullptr;  // compared only: the class may be gone
    unsigned int version = 0;
    PyObject* name = nullptr;  // owned: the class's __name__ as read
    Kind kind = Kind::Other;
    bool fields_in_dict = false;
    std::uint8_t shadowed_count = 0;
    std::array<PyObject*, kMaxShadowed> shadowed{};  // owned, interned
};

inline constexpr std::size_t kSlots = 256;  // a power of two, twice the ast classes
inline constexpr std::size_t kProbes = 8;

// Zero-initialised static storage: nothing is allocated per call or per process.
inline std::array<Entry, kSlots> g_table{};

inline std::size_t slot_of(PyTypeObject* t) noexcept {
    auto h = reinterpret_cast<std::uintptr_t>(t);
    h ^= h >> 9;
    return (h >> 4) & (kSlots - 1);
}

// The entry of `t` while it is still valid; null otherwise.
inline const Entry* find(PyTypeObject* t) noexcept {
#ifdef Py_GIL_DISABLED
    (void)t;
    return nullptr;
#else
    const unsigned int version = t->tp_version_tag;
    if (version == 0) return nullptr;
    std::size_t i = slot_of(t);
    for (std::size_t probe = 0; probe < kProbes; ++probe, i = (i + 1) & (kSlots - 1)) {
        const Entry& entry = g_table[i];
        if (entry.type == t) {
            if (entry.version != version) return nullptr;
            if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 &&
                reinterpret_cast<PyHeapTypeObject*>(t)->ht_name != entry.name) {
                return nullptr;
            }
            return &entry;
        }
        if (entry.type == nullptr) return nullptr;
    }
    return nullptr;
#endif
}

// Caches `kind` and the field facts of `t`, whose instances report `t` as their class and
// `name` as its name. Does nothing when the class cannot be cached.
void remember(PyTypeObject* t, Kind kind, PyObject* name) noexcept;

// True when `name` may be read from the instance dictionary of an instance of a class with
// `entry`: the class keeps fields there and no data descriptor of the class has that name.
inline bool field_in_dict(const Entry& entry, PyObject* name) noexcept {
    if (!entry.fields_in_dict || !PyUnicode_CheckExact(name) || !PyUnicode_IS_COMPACT_ASCII(name)) return false;
    if (PyUnicode_GET_LENGTH(name) == 0 || static_cast<const char*>(PyUnicode_DATA(name))[0] == '_') return false;
    if (entry.shadowed_count == 0) return true;
    if (!PyUnicode_CHECK_INTERNED(name)) return false;
    for (std::size_t i = 0; i < entry.shadowed_count; ++i) {
        if (entry.shadowed[i] == name) return false;
    }
    return true;
}

// --- where a field sits in an instance dictionary ---------------------------------------------
//
// The parser sets the fields of every node of one class in the same order, so a field sits at
// the same position of every such node's instance dictionary. A hint remembers that position
// per class and field name, so a read fetches the entry at that position and checks that its
// key is the very name object asked for (then it is that key's entry, since a dictionary holds
// each key once), instead of hashing into the dictionary. A hint is made only for a field that
// field_in_dict allows, and holds while the class keeps its version tag; a node whose
// dictionary has another order simply misses and is looked up as usual. Hints are compared,
// never followed, and hold no references.
//
// A hint may also record that the class has no attribute of that name at all and reads its
// instances' attributes the generic way: then a node whose dictionary lacks the field has no
// such attribute, and a tolerant read answers "absent" after one dictionary lookup instead of
// searching the class and its bases for it again (fields of other node kinds, read before the
// kind is known, are many).

// The position of a hint that records a field absent from the class (see above).
inline constexpr Py_ssize_t kAbsentField = -1;

struct FieldHint {
    PyTypeObject* type = nullptr;
    PyObject* name = nullptr;
    unsigned int version = 0;
    Py_ssize_t position = 0;  // or kAbsentField
};

inline constexpr unsigned kHintBits = 11;
inline constexpr std::size_t kHintSlots = std::size_t{1} << kHintBits;
inline std::array<FieldHint, kHintSlots> g_hints{};

inline FieldHint& hint_slot(PyTypeObject* t, PyObject* name) noexcept {
    const std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(t) ^ (reinterpret_cast<std::uintptr_t>(name) << 7)) *
                                0x9E3779B97F4A7C15ull;
    return g_hints[mixed >> (64 - kHintBits)];
}

// The field `name` of `node` at the position its hint gives, when a hint for the node's class
// and that name holds and the entry there has that very key; null otherwise (the full read
// decides then).
inline PyObject* hinted_field(PyObject* node, PyObject* name) noexcept {
    PyTypeObject* type = Py_TYPE(node);
    const FieldHint& hint = hint_slot(type, name);
    const unsigned int version = type->tp_version_tag;
    if (hint.type != type || hint.name != name || hint.version != version || version == 0) return nullptr;
    PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(node) + type->tp_dictoffset);
    if (dict == nullptr || !PyDict_CheckExact(dict)) return nullptr;
    Py_ssize_t pos = hint.position;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    return PyDict_Next(dict, &pos, &key, &value) && key == name ? value : nullptr;
}

}  // namespace vyr::class_cache
