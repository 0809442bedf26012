#include "core/class_cache.hpp"

#include "core/attrs.hpp"

#include <utility>

namespace vyr::class_cache {
namespace {

// Owned references of a cache entry, released together.
void release(Entry& entry) noexcept {
    Py_CLEAR(entry.name);
    for (std::size_t i = 0; i < entry.shadowed_count; ++i) Py_CLEAR(entry.shadowed[i]);
    entry.shadowed_count = 0;
}

// What one pass over the class dictionaries of the MRO (below `object`) finds. Only the
// dictionaries' own iteration is used, which runs no Python code.
struct ClassScan {
    bool cacheable = false;      // generic `__class__`, plain keys: the kind stands for the class
    bool fields_in_dict = false;  // see field_in_dict
    std::uint8_t shadowed_count = 0;
    std::array<PyObject*, kMaxShadowed> shadowed{};  // new references, interned
};

bool starts_with_underscore(PyObject* key) noexcept {
    return PyUnicode_GET_LENGTH(key) > 0 && PyUnicode_READ_CHAR(key, 0) == '_';
}

// Records a data descriptor named `key` (an exact str); false when there are too many.
bool add_shadowed(ClassScan& scan, PyObject* key) noexcept {
    if (scan.shadowed_count == kMaxShadowed) return false;
    Py_INCREF(key);
    PyUnicode_InternInPlace(&key);
    scan.shadowed[scan.shadowed_count++] = key;
    return true;
}

void release(ClassScan& scan) noexcept {
    for (std::size_t i = 0; i < scan.shadowed_count; ++i) Py_CLEAR(scan.shadowed[i]);
    scan.shadowed_count = 0;
}

// A class may be cached when instances report it as their `__class__` for certain: the
// attribute lookup is the generic one, the metaclass is `type`, and no class of the MRO
// redefines `__class__`. Its instances keep fields in their dictionary when they have one at a
// fixed offset; every data descriptor of the MRO whose name does not begin with "_" is listed,
// since it wins over the instance dictionary. A key that is not an exact str could compare
// equal to anything, so such a class is not cached at all.
ClassScan scan_class(PyTypeObject* t) noexcept {
    ClassScan scan;
    if (t->tp_getattro != PyObject_GenericGetAttr) return scan;
    if (Py_TYPE(reinterpret_cast<PyObject*>(t)) != &PyType_Type) return scan;
    PyObject* mro = t->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return scan;
    bool fields_in_dict = t->tp_dictoffset > 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (base == &PyBaseObject_Type) {
            scan.cacheable = true;
            scan.fields_in_dict = fields_in_dict;
            return scan;
        }
        PyObject* dict = base->tp_dict;
        if (dict == nullptr) continue;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) {
                release(scan);
                return scan;
            }
            if (PyUnicode_Compare(key, attr::dunder_class) == 0) {
                release(scan);
                return scan;
            }
            if (Py_TYPE(value)->tp_descr_set != nullptr && fields_in_dict && !starts_with_underscore(key)) {
                fields_in_dict = add_shadowed(scan, key);
            }
        }
    }
    release(scan);  // `object` is not in the MRO: an odd class, left uncached
    return scan;
}

// The slot for `t`: its own stale entry, else the first free one, else its home slot.
Entry& slot_for(PyTypeObject* t) noexcept {
    std::size_t i = slot_of(t);
    for (std::size_t probe = 0; probe < kProbes; ++probe, i = (i + 1) & (kSlots - 1)) {
        if (g_table[i].type == t || g_table[i].type == nullptr) return g_table[i];
    }
    return g_table[slot_of(t)];
}

}  // namespace

void remember(PyTypeObject* t, Kind kind, PyObject* name) noexcept {
#ifdef Py_GIL_DISABLED
    (void)t, (void)kind, (void)name;
#else
    const unsigned int version = t->tp_version_tag;
    if (version == 0) return;
    if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 && reinterpret_cast<PyHeapTypeObject*>(t)->ht_name != name) return;
    ClassScan scan = scan_class(t);
    if (!scan.cacheable || t->tp_version_tag != version) {
        release(scan);
        return;
    }
    Entry fresh;
    fresh.type = t;
    fresh.version = version;
    Py_INCREF(name);
    fresh.name = name;
    fresh.kind = kind;
    fresh.fields_in_dict = scan.fields_in_dict;
    fresh.shadowed_count = scan.shadowed_count;
    fresh.shadowed = scan.shadowed;
    // The slot holds the new entry before the old one's references go, since releasing them
    // may free objects.
    Entry old = std::exchange(slot_for(t), fresh);
    release(old);
#endif
}

}  // namespace vyr::class_cache
