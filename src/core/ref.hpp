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

// The pending exception as a normalised object, taken off the error indicator (empty when
// none is set).
inline Ref take_pending_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (value != nullptr && trace != nullptr) PyException_SetTraceback(value, trace);
    Ref owned_type = Ref::steal(type);
    Ref owned_trace = Ref::steal(trace);
    return Ref::steal(value);
#endif
}

// Makes `exc` (an exception object) the pending exception again.
inline void restore_exception(Ref exc) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    Ref trace = Ref::steal(PyException_GetTraceback(exc.get()));
    PyErr_Restore(type.release(), exc.release(), trace.release());
#endif
}

// Raises `type` with `message`, with `cause` (may be empty) as its __cause__ and __context__.
[[noreturn]] inline void raise_with_cause(PyObject* type, const char* message, Ref cause) {
    PyErr_SetString(type, message);
    if (cause) {
        Ref raised = take_pending_exception();
        if (raised) {
            PyException_SetCause(raised.get(), Ref(cause).release());  // both calls steal
            PyException_SetContext(raised.get(), cause.release());
            restore_exception(std::move(raised));
        }
    }
    throw PyErrorSet{};
}
// For code that falls back on any ordinary failure: clears the pending error when it is an
// Exception; an interruption (KeyboardInterrupt, SystemExit) stays set and keeps unwinding.
inline void clear_ordinary_error() {
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
}

inline Ref py_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace vyr
