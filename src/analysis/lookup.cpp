/*
 * Answers three narrower questions about a Python file: where a named function or method is, which
 * functions and methods it defines, and how many test functions it has. The first question goes
 * through the full analysis document and searches its functions and classes dictionaries. The
 * other two parse the file themselves and walk the syntax tree, treating a file that cannot be
 * read or parsed as having none.
 */
#include "analysis/lookup.hpp"

#include "analysis/driver.hpp"
#include "analysis/keys.hpp"
#include "analysis/source_file.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "core/parse.hpp"

#include <string>

// Keys and texts used only here; "No metadata found" is written as a value, the error of the
// fallback metadata.
#define VYR_LOOKUP_KEYS(X)                  \
    X(method_metadata, "method_metadata")   \
    X(class_name, "class_name")             \
    X(data, "data")                         \
    X(methods, "methods")                   \
    X(function, "function")                 \
    X(method, "method")                     \
    X(no_metadata, "No metadata found")
VYR_DEFINE_NAMES(lookup_key, VYR_LOOKUP_KEYS)
VYR_REGISTER_NAMES(lookup_key)

namespace vyr {
namespace {


bool is_function_kind(Kind kind) { return kind == Kind::FunctionDef || kind == Kind::AsyncFunctionDef; }

// The parsed module of a file, or nothing when it cannot be read or parsed.
Ref parse_file(PyObject* file_path) {
    // The reason a read fails is dropped here; callers only see an empty result.
    SourceText source = read_source_file(text_of(file_path));
    if (!source.text) return {};
    return parse_module(source.text.get()).tree;
}

// Recursion follows only body lists and stops at a function, which counts itself by its name. A
// class holding test_a, test_b and helper adds 2, while functions nested inside a function, else
// branches and except handlers are never seen.
std::int32_t count_tests_in(PyObject* node) {
    RecursionGuard guard;
    if (is_function_kind(node_kind(node))) {
        Ref name = get_attr(node, attr::name);
        return text_of(name.get()).starts_with("test_") ? 1 : 0;
    }
    std::int32_t count = 0;
    Ref body = try_attr(node, attr::body);
    for (Ref child : as_list(body.get())) count += count_tests_in(child.get());
    return count;
}

}  // namespace

Ref file_document(PyObject* file_path) {
    Ref document = analyze_python_file(file_path);
    if (!PyDict_Check(document.get())) raise(PyExc_TypeError, "the file analysis did not return a dict");
    return document;
}

Ref method_lookup(PyObject* document, PyObject* file_path, PyObject* method_name) {
    Ref metadata = dict_get(document, key::metadata);
    // Without metadata the result still gets one, naming the file and the error.
    if (!metadata) {
        Dict fallback;
        fallback.set(key::file_path, file_path);
        fallback.set(key::error, lookup_key::no_metadata);
        metadata = fallback.take();
    }

    Dict lookup;
    bool found = false;
    // A top-level function wins over any method of the same name. Otherwise classes are searched
    // in dictionary order, and the first one whose methods hold the name wins.
    if (Ref record = dict_get(dict_get(document, key::functions).get(), method_name)) {
        lookup.set(key::type, lookup_key::function);
        lookup.set(lookup_key::data, record);
        found = true;
    } else if (Ref classes = dict_get(document, key::classes); classes && PyDict_Check(classes.get())) {
        PyObject *class_name = nullptr, *class_record = nullptr;
        Py_ssize_t pos = 0;
        while (!found && PyDict_Next(classes.get(), &pos, &class_name, &class_record)) {
            Ref methods = dict_get(class_record, lookup_key::methods);
            Ref method = dict_get(methods.get(), method_name);
            if (!method) continue;
            lookup.set(key::type, lookup_key::method);
            lookup.set(lookup_key::class_name, class_name);
            lookup.set(lookup_key::data, method);
            found = true;
        }
    }

    Dict result;
    if (found) {
        result.set(key::metadata, metadata);
        result.set(lookup_key::method_metadata, lookup);
        result.set_bool(key::success, true);
    } else {
        // A miss returns no metadata, only the error and the flag.
        result.set_text(key::error, "Method '" + std::string(text_of(method_name)) + "' not found in file");
        result.set_bool(key::success, false);
    }
    return result.take();
}

Ref analyze_specific_method(PyObject* file_path, PyObject* method_name) {
    Ref document = file_document(file_path);
    return method_lookup(document.get(), file_path, method_name);
}

Ref get_method_names(PyObject* file_path) {
    List names;
    // An unreadable or unparsable file gives an empty list rather than an error.
    Ref tree = parse_file(file_path);
    if (!tree) return names.take();
    Ref body = get_attr(tree.get(), attr::body);
    // Names come in source order with duplicates kept; methods of nested classes and functions
    // inside functions are not listed.
    for (Ref stmt : as_list_or_raise(body.get(), "module body")) {
        const Kind kind = node_kind(stmt.get());
        if (is_function_kind(kind)) {
            Ref name = get_attr(stmt.get(), attr::name);
            text_of(name.get());
            names.append(name);
        } else if (kind == Kind::ClassDef) {
            Ref class_body = get_attr(stmt.get(), attr::body);
            for (Ref member : as_list(class_body.get())) {
                if (!is_function_kind(node_kind(member.get()))) continue;
                Ref name = get_attr(member.get(), attr::name);
                text_of(name.get());
                names.append(name);
            }
        }
    }
    return names.take();
}

Ref count_test_methods(PyObject* file_path) {
    Ref tree = parse_file(file_path);
    return py_int(tree ? count_tests_in(tree.get()) : 0);
}

}  // namespace vyr
