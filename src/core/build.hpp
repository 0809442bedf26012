// Builders for the result objects: native values to Python objects, and dictionaries and
// lists filled in their final order. Every failure of the interpreter throws PyErrorSet.
#pragma once

#include "core/ref.hpp"

#include <cstdint>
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

}  // namespace vyr
