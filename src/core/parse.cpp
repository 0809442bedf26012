#include "core/parse.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr {
namespace {

// The pending exception as a normalised object, taken off the error indicator.
Ref take_pending_exception() {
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

void restore_exception(Ref exc) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.get()));
    Ref owned_type = Ref::borrow(type);
    Ref trace = Ref::steal(PyException_GetTraceback(exc.get()));
    PyErr_Restore(owned_type.release(), exc.release(), trace.release());
#endif
}

}  // namespace

std::string exception_display_text(PyObject* exc) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
    std::string out;
    if (Ref qualname = try_attr(type, attr::dunder_qualname); qualname && PyUnicode_Check(qualname.get())) {
        if (const char* text = PyUnicode_AsUTF8(qualname.get())) out = text;
    }
    if (out.empty()) out = Py_TYPE(exc)->tp_name;
    PyErr_Clear();
    out += ": ";
    Ref text = Ref::steal(PyObject_Str(exc));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 != nullptr) {
        out += utf8;
    } else {
        PyErr_Clear();
        out += "<exception str() failed>";
    }
    return out;
}

ParseOutcome parse_module(PyObject* code) {
    Ref ast_module = Ref::checked(PyImport_Import(attr::ast));
    Ref parse = get_attr(ast_module.get(), attr::parse);
    PyObject* tree = PyObject_CallOneArg(parse.get(), code);
    if (tree != nullptr) return {Ref::steal(tree), {}};

    Ref exc = take_pending_exception();
    if (!exc) raise(PyExc_SystemError, "ast.parse failed without an exception");
    if (!PyObject_TypeCheck(exc.get(), reinterpret_cast<PyTypeObject*>(PyExc_Exception))) {
        restore_exception(std::move(exc));
        throw_pending();
    }
    return {{}, exception_display_text(exc.get())};
}

}  // namespace vyr
