#include "core/parse.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"

namespace vyr {
namespace {

// The UTF-8 text of a str; a lone surrogate, which UTF-8 cannot hold, becomes U+FFFD.
bool append_text_lossy(std::string& out, PyObject* text) {
    if (const char* utf8 = PyUnicode_AsUTF8(text)) {
        out += utf8;
        return true;
    }
    PyErr_Clear();
    Ref raw = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    Ref clean = raw ? Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"))
                    : Ref();
    const char* utf8 = clean ? PyUnicode_AsUTF8(clean.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    out += utf8;
    return true;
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
    if (!text || !append_text_lossy(out, text.get())) {
        PyErr_Clear();
        out += "<exception str() failed>";
    }
    return out;
}

namespace {

// The module object the full lookup below returned last; owned, so no other object can take
// its address. While sys.modules still holds that very object, it is known to be initialised.
// Only touched under the interpreter lock; a build without that lock keeps nothing here.
PyObject* g_known_ast_module = nullptr;

// The `ast` module: the one in sys.modules when it is there (no import statement needed on
// every call), else imported; the import also reports a None placed in sys.modules. The full
// lookup, which also checks that the module has finished initialising, runs only when
// sys.modules holds another object than last time.
Ref ast_module() {
#ifndef Py_GIL_DISABLED
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (g_known_ast_module != nullptr && PyDict_CheckExact(modules)) {
        PyObject* found = PyDict_GetItemWithError(modules, attr::ast);  // borrowed
        if (found == g_known_ast_module) return Ref::borrow(found);
        if (found == nullptr && PyErr_Occurred()) throw_pending();
    }
#endif
    Ref loaded = Ref::steal(PyImport_GetModule(attr::ast));
    if (!loaded || loaded.is_none()) {
        if (PyErr_Occurred()) throw_pending();
        loaded = Ref::checked(PyImport_Import(attr::ast));
    }
#ifndef Py_GIL_DISABLED
    Py_XSETREF(g_known_ast_module, Ref::borrow(loaded.get()).release());
#endif
    return loaded;
}

// `module.parse`. A plain module's attribute is the entry of its dictionary (the module type
// defines no attribute of that name); anything else takes the full attribute read.
Ref parse_function(PyObject* module) {
    if (PyModule_CheckExact(module)) {
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), attr::parse);  // borrowed
        if (found != nullptr) return Ref::borrow(found);
        if (PyErr_Occurred()) throw_pending();
    }
    return get_attr(module, attr::parse);
}

}  // namespace

ParseOutcome parse_module(PyObject* code) {
    // `parse` is read on every call, so a replaced `ast.parse` takes effect at once.
    Ref parse = parse_function(ast_module().get());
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
