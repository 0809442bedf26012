#include "jobs/import_context.hpp"

#include "analysis/source_file.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "core/parse.hpp"
#include "jobs/availability.hpp"
#include "jobs/bound_names.hpp"
#include "jobs/import_reach.hpp"
#include "jobs/known_imports.hpp"
#include "jobs/paths.hpp"
#include "system/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace vyr::jobs {
namespace {

// Top-level modules counted as the standard library.
constexpr std::string_view kStdlibModules[] = {
    "os",       "sys",      "json",      "ast",      "pathlib", "typing",    "collections", "itertools",
    "functools", "datetime", "time",     "random",   "math",    "urllib",    "http",        "socket",
    "threading", "multiprocessing", "subprocess", "re", "string", "io",     "csv",         "xml",
    "html",     "email",    "base64",    "hashlib",  "hmac",    "uuid",      "logging",     "unittest",
    "doctest",  "pdb",      "profile",   "cProfile", "sqlite3", "pickle",    "shelve",      "gzip",
    "zipfile",  "tarfile",
};
static_assert(std::size(kStdlibModules) == 42);

// Files whose presence makes a folder the root that imports are resolved against.
constexpr std::string_view kContextRootMarkers[] = {
    "pyproject.toml", "setup.py", "setup.cfg", "requirements.txt", ".git", "Pipfile", "poetry.lock",
};

// The list fields through which the call-name walk reaches nested nodes, in walk order.
constexpr PyObject** kCallWalkFields[] = {
    &attr::body, &attr::orelse, &attr::finalbody, &attr::handlers, &attr::args, &attr::keywords,
};

// One imported name of the file.
struct FileImport {
    bool is_from = false;
    std::string module;               // X of "import X", or the resolved M of "from M import N" ("" if unresolved)
    std::optional<std::string> name;  // N
    std::optional<std::string> alias;
    std::uint64_t line_number = 0;
    std::uint64_t level = 0;
    std::optional<fs::path> resolved_path;  // the module's own file in the project
    bool is_stdlib = false;
    std::string statement;
    Reach reach = Reach::Always;  // when the statement runs; the surest of a key's statements
};

// Keyed as the document keys them; the map's order is the documents' byte order of keys.
using FileImports = std::map<std::string, FileImport>;

// Where the file sits in its project.
struct Place {
    fs::path root;
    std::string package_path;  // dotted import path of the file's folder
    fs::path module_home;      // the folder that absolute imports of project modules start from
};

bool is_function_kind(Kind kind) { return kind == Kind::FunctionDef || kind == Kind::AsyncFunctionDef; }

// --- the file's place ------------------------------------------------------------------------

// The file's folder, or the nearest folder above it holding a context root marker. Relative
// paths are walked as given, so a search may end at the empty path (the working directory).
fs::path find_context_root(const fs::path& file) {
    const fs::path start = parent_of(file).value_or(file);
    for (std::optional<fs::path> dir = start; dir;) {
        if (holds_any(*dir, kContextRootMarkers)) return *dir;
        std::optional<fs::path> parent = parent_of(*dir);
        if (parent && *parent == *dir) break;
        dir = std::move(parent);
    }
    return start;
}

// The names of the file's path below the root that can take part in an import path: name
// components with a UTF-8 form, other than "__pycache__".
std::vector<std::string> importable_names(const fs::path& file, const fs::path& root) {
    std::vector<std::string> names;
    std::optional<std::vector<std::string>> relative = strip_prefix(file, root);
    if (!relative) return names;
    for (std::string& part : *relative) {
        if (is_normal_component(part) && utf8::is_valid(part) && part != "__pycache__") names.push_back(std::move(part));
    }
    return names;
}

// The dotted path of the file's folder: pkg.sub for pkg/sub/mod.py.
std::string package_path_of(const fs::path& file, const fs::path& root, bool src_layout) {
    std::vector<std::string> pieces;
    for (std::string& name : importable_names(file, root)) {
        if (!name.ends_with(".py")) pieces.push_back(std::move(name));
    }
    drop_src_folder(pieces, src_layout);
    return join_dotted(pieces);
}

// The dotted path of the file's module: pkg.sub.mod for pkg/sub/mod.py, pkg for pkg/__init__.py.
std::string module_path_of(const fs::path& file, const fs::path& root, bool src_layout) {
    std::vector<std::string> pieces;
    for (std::string& name : importable_names(file, root)) {
        if (!name.ends_with(".py")) {
            pieces.push_back(std::move(name));
        } else if (name != "__init__.py") {
            pieces.push_back(name.substr(0, name.size() - 3));
        }
    }
    drop_src_folder(pieces, src_layout);
    return join_dotted(pieces);
}

Place place_of(const fs::path& file, const fs::path& root) {
    const bool src_layout = is_src_layout(root);
    return {root, package_path_of(file, root, src_layout), src_layout ? root / "src" : root};
}

// --- resolving imports ---------------------------------------------------------------------------

// The absolute module of "from <level dots><module> import ...", seen from the package `base`;
// none when it cannot be resolved.
std::optional<std::string> resolve_from_module(const std::optional<std::string>& module, std::uint64_t level,
                                               const std::string& base) {
    if (level == 0 || base.empty()) return module;
    if (level == 1) return module ? base + "." + *module : base;
    const std::vector<std::string_view> pieces = split_dotted(base);
    const std::uint64_t up = level - 1;
    if (pieces.size() < up) return module;
    std::string prefix;
    for (std::size_t i = 0; i < pieces.size() - up; ++i) prefix.append(i == 0 ? "" : ".").append(pieces[i]);
    return module ? prefix + "." + *module : prefix;
}

// The project file that holds `module`: the first of its leading paths below `home` that is a
// plain ".py" file rather than a package folder.
std::optional<fs::path> local_module_path(const fs::path& home, std::string_view module) {
    if (module.empty()) return std::nullopt;
    fs::path path = home;
    for (std::string_view piece : split_dotted(module)) {
        if (!piece.empty()) path /= piece;
        if (contains_init(path)) continue;
        fs::path file = path;
        file.replace_extension(".py");
        if (path_exists(file)) return file;
    }
    return std::nullopt;
}

bool is_stdlib_module(std::string_view module) {
    return equals_any(module.substr(0, module.find('.')), kStdlibModules);
}

// --- reading import statements -------------------------------------------------------------------

std::string required_text(PyObject* node, PyObject* name) {
    Ref value = get_attr(node, name);
    return std::string(text_of(value.get()));
}

// A text field that may be None (or missing).
std::optional<std::string> optional_text(PyObject* node, PyObject* name) {
    Ref value = try_attr(node, name);
    if (!value || value.is_none()) return std::nullopt;
    return std::string(text_of(value.get()));
}

std::uint64_t statement_line(PyObject* statement) {
    Ref line = get_attr(statement, attr::lineno);
    if (!PyLong_Check(line.get())) raise(PyExc_TypeError, "an import statement's lineno is not an int");
    const unsigned long long value = PyLong_AsUnsignedLongLong(line.get());
    if (PyErr_Occurred()) throw_pending();
    return value;
}

// The statement's level, 0 when it is not a non-negative int.
std::uint64_t statement_level(PyObject* statement) {
    Ref level = try_attr(statement, attr::level);
    if (!level || !PyLong_Check(level.get())) return 0;
    const unsigned long long value = PyLong_AsUnsignedLongLong(level.get());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    return value;
}

std::string alias_suffix(const std::optional<std::string>& alias) { return alias ? " as " + *alias : ""; }

void locate(FileImport& entry, const Place& place) {
    entry.resolved_path = local_module_path(place.module_home, entry.module);
    entry.is_stdlib = is_stdlib_module(entry.module);
}

// Stores an entry under its key; a later statement replaces an earlier one, and the name is
// bound as surely as the surer of the two makes it.
void store(FileImports& imports, std::string key, FileImport entry) {
    if (auto earlier = imports.find(key); earlier != imports.end()) entry.reach = surer(entry.reach, earlier->second.reach);
    imports.insert_or_assign(std::move(key), std::move(entry));
}

void record_import(PyObject* statement, const Place& place, Reach reach, FileImports& imports) {
    const std::uint64_t line = statement_line(statement);
    Ref names = try_attr(statement, attr::names);
    for (Ref alias : as_list(names.get())) {
        FileImport entry;
        entry.module = required_text(alias.get(), attr::name);
        entry.alias = optional_text(alias.get(), attr::asname);
        entry.line_number = line;
        locate(entry, place);
        entry.statement = "import " + entry.module + alias_suffix(entry.alias);
        entry.reach = reach;
        std::string key = entry.module;
        store(imports, std::move(key), std::move(entry));
    }
}

void record_from_import(PyObject* statement, const Place& place, Reach reach, FileImports& imports) {
    const std::optional<std::string> module = optional_text(statement, attr::module);
    const std::uint64_t level = statement_level(statement);
    const std::uint64_t line = statement_line(statement);
    const std::optional<std::string> resolved = resolve_from_module(module, level, place.package_path);
    Ref names = try_attr(statement, attr::names);
    for (Ref alias : as_list(names.get())) {
        FileImport entry;
        entry.is_from = true;
        entry.module = resolved.value_or("");
        entry.name = required_text(alias.get(), attr::name);
        entry.alias = optional_text(alias.get(), attr::asname);
        entry.line_number = line;
        entry.level = level;
        locate(entry, place);
        entry.statement = "from " + entry.module + " import " + *entry.name + alias_suffix(entry.alias);
        entry.reach = reach;
        std::string key = resolved ? *resolved + "." + *entry.name : *entry.name;
        store(imports, std::move(key), std::move(entry));
    }
}

// The imports of the file, in statements reached through `body` lists, each with when it runs.
void collect_file_imports(PyObject* node, const Place& place, Reach reach, FileImports& imports) {
    RecursionGuard guard;
    switch (node_kind(node)) {
        case Kind::Import:
            return record_import(node, place, reach, imports);
        case Kind::ImportFrom:
            return record_from_import(node, place, reach, imports);
        default:
            break;
    }
    Ref body = try_attr(node, attr::body);
    if (!body || !PyList_Check(body.get())) return;
    const Reach inner = body_reach(node, reach);
    for (Ref statement : as_list(body.get())) collect_file_imports(statement.get(), place, inner, imports);
}

// --- the method and the names it uses ------------------------------------------------------------

// The first function or method named `method`, depth first in document order through `body`
// lists. A part of the tree that cannot be read is passed over.
Ref find_method_node(PyObject* node, std::string_view method) {
    try {
        RecursionGuard guard;
        if (is_function_kind(node_kind(node))) {
            Ref name = get_attr(node, attr::name);
            if (text_of(name.get()) == method) return Ref::borrow(node);
        }
        Ref body = try_attr(node, attr::body);
        for (Ref child : as_list(body.get())) {
            if (Ref found = find_method_node(child.get(), method)) return found;
        }
    } catch (const PyErrorSet&) {
        clear_ordinary_error();
    }
    return {};
}

// Adds a name read from the tree; a str without a UTF-8 form names no import and is left out.
void insert_name(NameSet& names, PyObject* text) {
    if (!PyUnicode_Check(text)) text_of(text);  // raises TypeError
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_pending();
        PyErr_Clear();
        return;
    }
    names.emplace(data, static_cast<std::size_t>(size));
}

void insert_field(NameSet& names, PyObject* node, PyObject* field) {
    Ref value = get_attr(node, field);
    insert_name(names, value.get());
}

// Names in an annotation: Dict[str, Optional[models.User]] gives Dict, str, Optional, User and
// models; a string annotation gives its text.
void collect_annotation_names(PyObject* expr, NameSet& names) {
    RecursionGuard guard;
    switch (node_kind(expr)) {
        case Kind::Name:
            return insert_field(names, expr, attr::id);
        case Kind::Attribute: {
            insert_field(names, expr, attr::attr);
            Ref value = get_attr(expr, attr::value);
            return collect_annotation_names(value.get(), names);
        }
        case Kind::Subscript: {
            Ref value = get_attr(expr, attr::value);
            collect_annotation_names(value.get(), names);
            Ref slice = get_attr(expr, attr::slice);
            if (node_kind(slice.get()) != Kind::Tuple) return collect_annotation_names(slice.get(), names);
            Ref elements = get_attr(slice.get(), attr::elts);
            for (Ref element : as_list(elements.get())) collect_annotation_names(element.get(), names);
            return;
        }
        case Kind::Constant: {
            Ref value = get_attr(expr, attr::value);
            if (PyUnicode_Check(value.get())) insert_name(names, value.get());
            return;
        }
        default:
            return;
    }
}

// Names of called or referenced objects reached through the statement and argument lists:
// a Name gives its id, an Attribute on a Name gives that name, a Call its callee and arguments.
void collect_call_names(PyObject* node, NameSet& names) {
    RecursionGuard guard;
    const Kind kind = node_kind(node);
    switch (kind) {
        case Kind::Name:
            insert_field(names, node, attr::id);
            break;
        case Kind::Attribute: {
            Ref value = get_attr(node, attr::value);
            if (node_kind(value.get()) == Kind::Name) insert_field(names, value.get(), attr::id);
            break;
        }
        case Kind::Call: {
            Ref callee = get_attr(node, attr::func);
            collect_call_names(callee.get(), names);
            Ref arguments = get_attr(node, attr::args);
            for (Ref argument : as_list(arguments.get())) collect_call_names(argument.get(), names);
            break;
        }
        default:
            break;
    }
    for (PyObject** field : kCallWalkFields) {
        // A call's arguments were just walked; walking them again could add nothing.
        if (kind == Kind::Call && field == &attr::args) continue;
        Ref items = try_attr(node, *field);
        for (Ref item : as_list(items.get())) collect_call_names(item.get(), names);
    }
}

// Names used by the method's annotated positional parameters, its return annotation and its
// calls.
NameSet used_names(PyObject* function) {
    NameSet names;
    if (Ref arguments = try_attr(function, attr::args)) {
        Ref positional = try_attr(arguments.get(), attr::args);
        for (Ref argument : as_list(positional.get())) {
            Ref annotation = try_attr(argument.get(), attr::annotation);
            if (annotation && !annotation.is_none()) collect_annotation_names(annotation.get(), names);
        }
    }
    Ref returns = try_attr(function, attr::returns);
    if (returns && !returns.is_none()) collect_annotation_names(returns.get(), names);
    collect_call_names(function, names);
    return names;
}

// --- the required imports ----------------------------------------------------------------------

// The name an import statement binds: its alias, the imported name, or the first part of a
// dotted module ("import a.b" binds a).
std::string_view bound_name(const FileImport& entry) {
    if (entry.alias) return *entry.alias;
    if (entry.is_from) return *entry.name;
    return std::string_view(entry.module).substr(0, entry.module.find('.'));
}

// The file's imports that bind `name` at run time, in the order they are preferred: the one
// keyed by the name (a dotted name, from a string annotation, matches its key), the
// from-imports of it in key order, then the plain imports. Imports for type checkers only
// bind nothing.
std::vector<const FileImport*> imports_binding(const std::string& name, const FileImports& imports) {
    std::vector<const FileImport*> found;
    const auto add = [&](const FileImport& entry) {
        if (entry.reach != Reach::TypeChecking) found.push_back(&entry);
    };
    if (auto keyed = imports.find(name); keyed != imports.end()) {
        if (bound_name(keyed->second) == name || name.find('.') != std::string::npos) add(keyed->second);
    }
    for (const bool from_imports : {true, false}) {
        for (const auto& [key, entry] : imports) {
            if (entry.is_from == from_imports && key != name && bound_name(entry) == name) add(entry);
        }
    }
    return found;
}

// A test file can copy the statement: it has an absolute form (an unresolved relative import
// has none), and it runs whenever the module is imported, or what it imports is there.
bool copyable(const FileImport& entry, ModuleAvailability& availability) {
    if (entry.module.empty()) return false;
    switch (entry.reach) {
        case Reach::Always:
            return true;
        case Reach::Maybe:
            return availability.importable(entry.module);
        default:
            return false;
    }
}

// The well-known statements for a name, those whose package is installed.
void append_known_imports(const std::string& name, ModuleAvailability& availability,
                          std::vector<std::string>& required) {
    for (const KnownImport& row : kKnownImports) {
        if (row.name != name) continue;
        const bool listed = std::find(required.begin(), required.end(), row.statement) != required.end();
        if (!listed && availability.installed(ModuleAvailability::statement_top(row.statement))) {
            required.emplace_back(row.statement);
        }
    }
}

// For each used name, the file's own import of it when the file imports it (a copy that can
// run); else, unless the module binds the name itself, the well-known statements
// for it whose package is installed. Then the import of the method from its module; sorted
// and without repeats.
std::vector<std::string> required_imports(const NameSet& used, const NameSet& bound_here, const FileImports& imports,
                                          ModuleAvailability& availability, const std::string& module_path,
                                          const std::string& method) {
    std::vector<std::string> required;
    std::vector<const std::string*> unresolved;
    for (const std::string& name : used) {
        const std::vector<const FileImport*> binding = imports_binding(name, imports);
        if (binding.empty()) {
            if (!bound_here.contains(name)) unresolved.push_back(&name);
            continue;
        }
        const auto usable = std::find_if(binding.begin(), binding.end(),
                                         [&](const FileImport* entry) { return copyable(*entry, availability); });
        if (usable != binding.end()) required.push_back((*usable)->statement);
    }
    for (const std::string* name : unresolved) append_known_imports(*name, availability, required);
    if (!module_path.empty()) required.push_back("from " + module_path + " import " + method);
    std::sort(required.begin(), required.end());
    required.erase(std::unique(required.begin(), required.end()), required.end());
    return required;
}

// --- the document ------------------------------------------------------------------------------

json::Value optional_value(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value import_entry(const FileImport& entry) {
    return {
        {"type", entry.is_from ? "from_import" : "import"},
        {"module", entry.module},
        {"name", optional_value(entry.name)},
        {"alias", optional_value(entry.alias)},
        {"line_number", entry.line_number},
        {"level", entry.level},
        {"is_local", entry.resolved_path.has_value()},
        {"is_stdlib", entry.is_stdlib},
        {"resolved_path", entry.resolved_path ? json::Value(utf8::lossy(entry.resolved_path->native()))
                                              : json::Value(nullptr)},
        {"import_statement", entry.statement},
    };
}

// The document without anything learnt from the file's code.
json::Value empty_context(const fs::path& root) {
    return {
        {"project_root", utf8::lossy(root.native())},
        {"file_package_path", ""},
        {"method_required_imports", json::Value::array()},
        {"local_modules", json::Value::array()},
        {"external_modules", json::Value::array()},
        {"stdlib_modules", json::Value::array()},
        {"file_imports", json::Value::object()},
    };
}

json::Value context_document(const Place& place, std::vector<std::string> required, const FileImports& imports) {
    json::Value document = empty_context(place.root);
    document["file_package_path"] = place.package_path;
    document["method_required_imports"] = std::move(required);
    json::Value& entries = document["file_imports"];
    for (const auto& [key, entry] : imports) {
        const char* group = entry.resolved_path ? "local_modules"
                            : entry.is_stdlib    ? "stdlib_modules"
                                                 : "external_modules";
        document[group].push_back(key);
        entries[key] = import_entry(entry);
    }
    return document;
}

// The parsed module of the file (an unreadable file counts as empty); empty when it does not parse.
Ref parse_source_file(const std::string& file_path) {
    SourceText source = read_source_file(file_path);
    Ref text = source.text ? std::move(source.text) : py_text("");
    return parse_module(text.get()).tree;
}

}  // namespace

json::Value build_import_context(const std::string& file_path, const std::string& method) {
    const fs::path file(file_path);
    const fs::path root = find_context_root(file);
    try {
        Ref tree = parse_source_file(file_path);
        if (!tree) return empty_context(root);
        const Place place = place_of(file, root);
        FileImports imports;
        collect_file_imports(tree.get(), place, Reach::Always, imports);
        NameSet used, bound_here;
        if (Ref function = find_method_node(tree.get(), method)) {
            used = used_names(function.get());
            bound_here = module_level_names(tree.get());
        }
        ModuleAvailability availability(place.module_home);
        const std::string module_path = module_path_of(file, root, is_src_layout(root));
        std::vector<std::string> required =
            required_imports(used, bound_here, imports, availability, module_path, method);
        return context_document(place, std::move(required), imports);
    } catch (const PyErrorSet&) {
        clear_ordinary_error();
        return empty_context(root);
    }
}

std::string module_import_path(const std::string& file_path) {
    const fs::path file(file_path);
    const fs::path root = find_context_root(file);
    return module_path_of(file, root, is_src_layout(root));
}

}  // namespace vyr::jobs
