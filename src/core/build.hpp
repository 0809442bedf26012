// Builders for the result objects: native values to Python objects, and dictionaries and
// lists filled in their final order. Every failure of the interpreter throws PyErrorSet.
#pragma once

#include "core/ref.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vyr {

// A Python str from UTF-8 text.
inline Ref py_text(std::string_view text) {
    return Ref::checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

inline Ref py_int(long long value) { return Ref::checked(PyLong_FromLongLong(value)); }
inline Ref py_size(std::size_t value) { return Ref::checked(PyLong_FromSize_t(value)); }
inline Ref py_float(double value) { return Ref::checked(PyFloat_FromDouble(value)); }

class List;

// A result dictionary. Keys are interned Python strings; writing a key again replaces the
// value and keeps the key's first position, as dict does.
class Dict {
public:
    Dict() : obj_(Ref::checked(PyDict_New())) {}
    // Takes over a dict built elsewhere (a new reference, for example a copy of a template).
    explicit Dict(Ref dict) noexcept : obj_(std::move(dict)) {}

    void set(PyObject* key, PyObject* value) {
        if (PyDict_SetItem(obj_.get(), key, value) < 0) throw_pending();
    }
    void set(PyObject* key, const Ref& value) { set(key, value.get()); }
    void set(PyObject* key, const Dict& value) { set(key, value.get()); }
    void set(PyObject* key, const List& value);
    void set_bool(PyObject* key, bool value) { set(key, value ? Py_True : Py_False); }
    void set_int(PyObject* key, long long value) { set(key, py_int(value)); }
    void set_size(PyObject* key, std::size_t value) { set(key, py_size(value)); }
    void set_text(PyObject* key, std::string_view value) { set(key, py_text(value)); }
    void set_none(PyObject* key) { set(key, Py_None); }
    // For a shaped dictionary, whose keys start with a value: writes `value` only when it
    // differs from `start`.
    void set_bool_unless(PyObject* key, bool value, bool start = false) {
        if (value != start) set(key, value ? Py_True : Py_False);
    }
    void set_int_unless(PyObject* key, long long value, long long start = 0) {
        if (value != start) set_int(key, value);
    }

    PyObject* get() const noexcept { return obj_.get(); }
    const Ref& ref() const noexcept { return obj_; }
    Ref take() noexcept { return std::move(obj_); }

private:
    Ref obj_;
};

class List {
public:
    List() : obj_(Ref::checked(PyList_New(0))) {}

    void append(PyObject* value) {
        if (PyList_Append(obj_.get(), value) < 0) throw_pending();
    }
    void append(const Ref& value) { append(value.get()); }
    void append(const Dict& value) { append(value.get()); }
    void append_text(std::string_view value) { append(py_text(value)); }

    Py_ssize_t size() const noexcept { return PyList_GET_SIZE(obj_.get()); }
    PyObject* get() const noexcept { return obj_.get(); }
    const Ref& ref() const noexcept { return obj_; }
    Ref take() noexcept { return std::move(obj_); }

private:
    Ref obj_;
};

inline void Dict::set(PyObject* key, const List& value) { set(key, value.get()); }

// --- dictionaries of a fixed shape ---------------------------------------------------------

// Objects that serve as the values a shaped dictionary starts with. They are read through
// pointers, like the interned keys, since some exist only once the module has initialised.
namespace fixed {
inline PyObject* const none = Py_None;
inline PyObject* const false_ = Py_False;
inline PyObject* const true_ = Py_True;
inline PyObject* zero = nullptr;  // the int 0, created with the interned names
inline PyObject* one = nullptr;   // the int 1
inline PyObject* hundred = nullptr;  // the int 100
}  // namespace fixed

// One key of a shaped dictionary and the value it holds until it is written.
struct Field {
    PyObject* const* key;
    PyObject* const* value = &fixed::none;
};

// The fields of several lists, one after the other (for shapes made of common parts).
template <std::size_t... N>
constexpr auto join_fields(const std::array<Field, N>&... parts) {
    std::array<Field, (N + ... + 0)> out{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return out;
}

// A new dictionary holding `fields` in order, each with its value.
Ref build_shape(std::span<const Field> fields);

// A dictionary with the keys of `Fields` in order, each holding its starting value: a copy of
// a template built at first use and kept for the process. The copy clones the template's key
// table in one step, so the dictionary never grows key by key, and a value that keeps its
// starting value needs no write at all. Writing a key replaces its value in place.
template <const auto& Fields>
Dict shaped() {
    static PyObject* shape = nullptr;  // set once, under the interpreter lock
    if (shape == nullptr) shape = build_shape(Fields).release();
    return Dict(Ref::checked(PyDict_Copy(shape)));
}

}  // namespace vyr
