// Owning references to Python objects and the error convention of the native code.
//
// Every PyObject* that outlives a single expression lives in a Ref. A failed call into
// the interpreter leaves the Python error indicator set and throws PyErrorSet; the module
// boundary turns that back into a NULL return, so the error reaches the caller unchanged.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <utility>

namespace vyr {

// A Python exception is set; unwinding carries it to the module boundary.
struct PyErrorSet final : std::exception {
    const char* what() const noexcept override { return "a Python exception is set"; }
};

[[noreturn]] inline void throw_pending() { throw PyErrorSet{}; }

// Sets a Python exception of `type` with `message` and unwinds.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyErrorSet{};
}

class Ref {
public:
    Ref() noexcept = default;

    // Takes over a new reference (may be null).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Adds a reference to a borrowed pointer (may be null).
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    // Takes over a new reference returned by the C API; null means an error is set.
    static Ref checked(PyObject* p) {
        if (p == nullptr) throw_pending();
        return Ref(p);
    }

    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (for returning to the interpreter).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_none() const noexcept { return p_ == Py_None; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref py_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace vyr
