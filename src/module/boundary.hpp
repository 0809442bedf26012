// The edge between the interpreter and the native code. A body runs inside guarded_call,
// which owns the per-call state and turns whatever escapes the body into a Python error:
// PyErrorSet keeps the error already set, std::bad_alloc becomes MemoryError, and any other
// C++ exception becomes the module's panic type carrying its message. Nothing unwinds into
// the interpreter.
#pragma once

#include "core/access.hpp"
#include "core/ref.hpp"

#include <exception>
#include <new>

namespace vyr {

// Creates the panic exception type (a RuntimeError subclass named "<module>.PanicException")
// once per process; false with a Python error set on failure.
bool init_panic_type(const char* qualified_name);

// Sets the panic exception with `message` as the current Python error.
void set_panic(const char* message) noexcept;

// A fast-call-with-keywords function as the method table stores it.
template <auto Fn>
PyCFunction fast_call() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

template <class Body>
PyObject* guarded_call(Body&& body) noexcept {
    try {
        CallScope scope;
        Ref result = body();
        return result.release();
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred()) set_panic("native code signalled an error without setting one");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_panic(e.what());
    } catch (...) {
        set_panic("unknown native exception");
    }
    return nullptr;
}

}  // namespace vyr
