#include "analysis/driver.hpp"

#include "analysis/classes/classes.hpp"
#include "analysis/constants.hpp"
#include "analysis/functions/functions.hpp"
#include "analysis/imports.hpp"
#include "analysis/keys.hpp"
#include "analysis/source_file.hpp"
#include "analysis/summary.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "core/parse.hpp"

#include <array>
#include <cstring>
#include <string>

namespace vyr {
namespace {

// Lines are line feeds, plus one for a last line without one; "\r" alone ends no line.
std::size_t line_count_of(std::string_view text) {
    std::size_t feeds = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (feed == nullptr) break;
        ++feeds;
        at = static_cast<const char*>(feed) + 1;
    }
    return feeds + ((!text.empty() && text.back() != '\n') ? 1 : 0);
}

constexpr std::array<Field, 4> kMetadataFields = {{
    {&key::file_path, &key::string}, {&key::code_length}, {&key::line_count}, {&key::original_code},
}};

// The document of a module that parsed, in its key order.
constexpr std::array<Field, 7> kDocumentFields = {{
    {&key::metadata}, {&key::classes}, {&key::functions}, {&key::imports}, {&key::constants},
    {&key::module_summary}, {&key::success, &fixed::true_},
}};

Dict metadata_of(PyObject* code, std::string_view utf8, PyObject* file_path) {
    Dict metadata = shaped<kMetadataFields>();
    if (file_path != nullptr && file_path != Py_None) metadata.set(key::file_path, exact_text(file_path));
    metadata.set_size(key::code_length, utf8.size());
    metadata.set_size(key::line_count, line_count_of(utf8));
    metadata.set(key::original_code, exact_text(code));
    return metadata;
}

// The module's four record dictionaries, and the tallies of its imports and constants.
struct ModuleRecords {
    Dict classes, functions, imports, constants;
    ImportCounts import_counts;
    ConstantCounts constant_counts;
};

void analyze_statement(PyObject* stmt, ModuleRecords& m) {
    switch (node_kind(stmt)) {
        case Kind::ClassDef:
            classes::analyze_class(stmt, m.classes);
            break;
        case Kind::FunctionDef:
        case Kind::AsyncFunctionDef:
            functions::analyze_function(stmt, m.functions);
            break;
        case Kind::Import:
        case Kind::ImportFrom:
            record_import(stmt, m.imports, m.import_counts);
            break;
        case Kind::Assign:
            record_assignment(stmt, m.constants, m.constant_counts);
            break;
        case Kind::AnnAssign:
            record_annotated_assignment(stmt, m.constants, m.constant_counts);
            break;
        default:
            break;  // nested statements belong to the class or function that holds them
    }
}

// The document of a module that parsed into `tree`. When the analysis holds the only
// reference to the tree, each statement is released once analysed.
Ref parsed_module_document(const Dict& metadata, PyObject* tree) {
    ModuleRecords m;
    // Reading the tree's kind makes its class known to the class cache, as every statement's
    // is, so the body is read straight from the node's dictionary from then on instead of by
    // the generic lookup.
    (void)node_kind(tree);
    Ref body = get_attr(tree, attr::body);
    const ListItems statements = as_list_or_raise(body.get(), "module body");
    for (Py_ssize_t i = 0; i < statements.size(); ++i) {
        count_visit();
        {
            Ref stmt = Ref::borrow(PyList_GET_ITEM(body.get(), i));
            analyze_statement(stmt.get(), m);
        }
        // Checked after every statement: a node's own code run during the analysis may have
        // taken a reference to the tree or its body, which must then see every statement.
        if (may_release_items(tree, body.get())) release_item(body.get(), i);
    }
    Dict summary = module_summary(m.imports.get(), m.constants.get(), m.import_counts, m.constant_counts);

    Dict document = shaped<kDocumentFields>();
    document.set(key::metadata, metadata);
    document.set(key::classes, m.classes);
    document.set(key::functions, m.functions);
    document.set(key::imports, m.imports);
    document.set(key::constants, m.constants);
    document.set(key::module_summary, summary);
    return document.take();
}

}  // namespace

Ref analyze_module(PyObject* code, PyObject* file_path) {
    const std::string_view utf8 = text_of(code);
    Dict metadata = metadata_of(code, utf8, file_path);

    ParseOutcome parsed = parse_module(code);
    if (!parsed.tree) {
        Dict document;
        document.set(key::metadata, metadata);
        document.set_text(key::error, "Parse error: " + parsed.error);
        document.set_bool(key::success, false);
        return document.take();
    }
    return parsed_module_document(metadata, parsed.tree.get());
}

Ref analyze_parsed_module(PyObject* code, PyObject* tree) {
    return parsed_module_document(metadata_of(code, text_of(code), nullptr), tree);
}

Ref analyze_python_code(PyObject* code, PyObject* file_path) { return analyze_module(code, file_path); }

Ref analyze_python_file(PyObject* path_object) {
    SourceText source = read_source_file(text_of(path_object));
    if (!source.text) {
        Dict document;
        document.set_text(key::error, "Failed to read file: " + source.error);
        document.set_bool(key::success, false);
        return document.take();
    }
    return analyze_module(source.text.get(), path_object);
}

}  // namespace vyr
