/*
 * Finds the project root above a target file and describes that project as JSON. find_project_root
 * climbs from the file's folder, testing each folder for a root marker and for Python content, and
 * falls back to the working directory. build_project_structure runs independent probes on that
 * root and assembles their results: a depth-bounded layout tree, configuration files, package
 * folders from one shared recursive walk, import paths and the test layout. file_import_info
 * reuses the root search to place one file among the root's folders and suggest an import prefix.
 * The name tables and depth bounds at the top drive every probe.
 */
#include "jobs/project_structure.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace vyr::jobs {
namespace {

// --- name tables ---------------------------------------------------------------------------

// Files and folders whose presence marks a project root.
constexpr std::string_view kRootMarkers[] = {
    ".git",    ".hg",         ".svn",             "pyproject.toml",       "setup.py", "setup.cfg",
    "Pipfile", "poetry.lock", "requirements.txt", "requirements-dev.txt", "tox.ini",  "pytest.ini",
    ".flake8", "mypy.ini",
};

// A folder whose name contains one of these ends the root search (environments, build output,
// system folders).
constexpr std::string_view kWalkStoppers[] = {
    "venv",   "env",   ".venv", ".env", "virtualenv", "site-packages", "dist-packages", "__pycache__", "node_modules",
    "target", "build", "dist",  "usr",  "opt",        "var",           "etc",           "home",        "Users",
};

// A folder whose name contains one of these is never a project.
constexpr std::string_view kEnvironmentNames[] = {
    "venv", "env", ".venv", ".env", "virtualenv", "site-packages", "dist-packages", "__pycache__",
};

// looks_like_python_project needs one of these entries in the folder, unless the folder directly
// holds a Python file.
constexpr std::string_view kProjectIndicators[] = {"src", "lib", "app", "tests", "test", "pyproject.toml", "setup.py"};

// Left out of the layout tree at any depth; names starting with a dot are dropped as well, so
// ".git" and ".venv" here are also covered by that rule.
constexpr std::string_view kTreeSkipNames[] = {"__pycache__", "node_modules", ".git", "venv",
                                               ".venv",       "target",       "build", "dist"};
// Compared with extension_of's result, so the entries carry no dot; a file with another extension
// is not shown, while folders are shown whatever their name.
constexpr std::string_view kTreeFileExtensions[] = {"py", "toml", "txt", "cfg", "ini", "yaml", "yml", "json"};

// The package walk neither reports nor enters these folders; unlike the tree, it does enter dot
// folders that are not listed here.
constexpr std::string_view kPackageWalkSkipNames[] = {"__pycache__", ".git",   "venv",  ".venv",
                                                      "node_modules", "target", "build", "dist"};

// Looked up at the root and again inside each existing source folder, so one name can appear
// twice, e.g. "setup.py" and "src/setup.py".
constexpr std::string_view kImportantFiles[] = {
    "pyproject.toml", "setup.py",   "setup.cfg", "requirements.txt", "requirements-dev.txt", "Pipfile",
    "poetry.lock",    "pytest.ini", "tox.ini",   ".flake8",          "mypy.ini",             "manage.py",
    "app.py",         "main.py",    "__init__.py", "conftest.py",
};
constexpr std::string_view kSourceDirectories[] = {"src", "lib", "app", "tests", "test"};
// Only these, in this order, become import paths; the root itself, as ".", is used only when none
// exists.
constexpr std::string_view kImportPathDirectories[] = {"src", "lib", "app"};
// Tried in this order, and the first that passes contains_init wins, so "app" is chosen over "src"
// when both qualify.
constexpr std::string_view kMainPackageCandidates[] = {"app", "src", "backend", "api", "main", "lib"};
constexpr std::string_view kTestDirectoryNames[] = {"tests", "test", "testing"};
// first_top_level_package passes over these; the whole name is compared, not a substring.
constexpr std::string_view kPrefixSkipNames[] = {"tests", "test",  "docs",  "scripts",
                                                 "tools", "venv", ".venv", "__pycache__"};

// Path texts that place a file among the tests.
constexpr std::string_view kTestPathParts[] = {"/tests/", "\\tests\\", "/test/", "\\test\\"};

// --- bounds --------------------------------------------------------------------------------

constexpr int kRootSearchDirectories = 10;
constexpr int kContentProbeEntries = 10;  // entries read per subfolder by the Python content test
constexpr int kTreeDepth = 3;             // the tree is null this many levels below the root
constexpr int kModuleWalkDepth = 3;       // packages up to four levels below the root
constexpr int kPackageRootWalkDepth = 4;  // packages up to five levels below the root

// The native-encoded last component, which may not be valid UTF-8; callers test it before using it
// as a JSON key or package name.
std::string name_of(const fs::directory_entry& entry) { return entry.path().filename().native(); }

bool is_python_file_name(std::string_view name) { return extension_of(name) == "py"; }

// --- the root search ---------------------------------------------------------------------------

bool has_python_content(const fs::path& dir) {
    // A Python file directly in dir is enough, as is one among the first kContentProbeEntries
    // entries of any subfolder; the outer listing stops at the first hit.
    bool found = false;
    for_each_entry(dir, [&](const fs::directory_entry& entry) {
        if (is_python_file_name(name_of(entry))) {
            found = true;
        } else if (entry_is_directory(entry)) {
            int seen = 0;
            for_each_entry(entry.path(), [&](const fs::directory_entry& inner) {
                if (is_python_file_name(name_of(inner))) found = true;
                // seen counts every inner entry, Python or not: with 10, a subfolder whose first
                // ten entries hold no .py file counts as having none, even if its eleventh does.
                return found || ++seen >= kContentProbeEntries ? Next::Stop : Next::Continue;
            });
        }
        return found ? Next::Stop : Next::Continue;
    });
    return found;
}

bool has_python_file(const fs::path& dir) {
    bool found = false;
    for_each_entry(dir, [&](const fs::directory_entry& entry) {
        // found is overwritten for each entry, so it is true only when the listing stopped on a
        // Python file; unlike has_python_content, subfolders are not looked into.
        found = is_python_file_name(name_of(entry));
        return found ? Next::Stop : Next::Continue;
    });
    return found;
}

// A path made only of a root part, such as "/" or "C:\", has no relative path.
bool is_filesystem_root(const fs::path& dir) { return !dir.has_relative_path(); }

// The working directory, when the root search gives up on the file's own folders.
std::optional<std::string> working_directory_root() {
    // The error-code overload of current_path keeps the fallback free of exceptions; any failure
    // means no root.
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    // The working directory must pass the same Python-project test, but it needs no root marker.
    if (error || !looks_like_python_project(cwd)) return std::nullopt;
    return path_text(cwd);
}

// --- the layout ------------------------------------------------------------------------------

// The entries of `dir` as a nested object, null at the depth bound; none when the folder
// cannot be listed completely.
std::optional<json::Value> directory_tree(const fs::path& dir, int depth) {
    // Depth is 0 for the root's own listing, so with kTreeDepth 3 the root/a/b/c folder appears as
    // tree["a"]["b"]["c"] = null.
    if (depth == kTreeDepth) return json::Value(nullptr);
    json::Value tree = json::Value::object();
    const Listed listed = for_each_entry(dir, [&](const fs::directory_entry& entry) {
        const std::string raw = name_of(entry);
        // Every name without a UTF-8 form maps to the one key "unknown", and only the last one
        // written stays in the tree.
        const std::string name = is_valid_utf8(raw) ? raw : "unknown";
        if (name.starts_with('.') || equals_any(name, kTreeSkipNames)) return Next::Continue;
        if (entry_is_directory(entry)) {
            // A subfolder that cannot be listed completely is left out altogether rather than
            // shown as empty.
            if (std::optional<json::Value> subtree = directory_tree(entry.path(), depth + 1)) {
                tree[name] = std::move(*subtree);
            }
        } else if (equals_any(extension_of(raw), kTreeFileExtensions)) {
            tree[name] = "file";
        }
        return Next::Continue;
    });
    // An incomplete listing drops this folder; for the root, the caller then omits the "structure"
    // key.
    if (listed != Listed::Complete) return std::nullopt;
    return tree;
}

// The dotted name of a package folder from its path below the root ("" without a UTF-8 form).
std::string package_name_of(const fs::path& relative) {
    // A path without a UTF-8 form gives "", which walk_packages still passes on to its callback.
    std::string name = path_text(relative).value_or("");
    // Both separators are replaced, so "pkg/sub" and "pkg\sub" both give "pkg.sub".
    std::replace(name.begin(), name.end(), '/', '.');
    std::replace(name.begin(), name.end(), '\\', '.');
    return name;
}

// Calls `found(name)` for every package folder below `dir`, in pre-order, down to
// `max_depth`; a folder that cannot be listed, or an entry that cannot be read, ends that
// folder's part of the walk.
template <class Found>
void walk_packages(const fs::path& dir, const fs::path& relative, int depth, int max_depth, Found& found) {
    // The root's entries are at depth 0, so with max_depth 3 the walk lists depths 0 to 3, which
    // is four levels of folders below the root.
    if (depth > max_depth) return;
    for_each_entry(dir, [&](const fs::directory_entry& entry) {
        if (!entry_is_directory(entry)) return Next::Continue;
        const std::string raw = name_of(entry);
        // An invalid name is compared as empty and is therefore never skipped; its raw bytes still
        // go into the child path.
        if (equals_any(is_valid_utf8(raw) ? std::string_view(raw) : std::string_view{}, kPackageWalkSkipNames)) {
            return Next::Continue;
        }
        const fs::path child = relative / raw;
        // A folder that fails contains_init is not reported but is still entered, so a plain
        // folder does not hide the packages below it.
        if (contains_init(entry.path())) found(package_name_of(child));
        walk_packages(entry.path(), child, depth + 1, max_depth, found);
        return Next::Continue;
    });
}

std::vector<std::string> collect_python_modules(const fs::path& root) {
    // The set removes duplicates and sorts the names in byte order; collect_package_roots keeps
    // walk order and duplicates instead.
    std::set<std::string> modules;
    auto add = [&](std::string name) { modules.insert(std::move(name)); };
    walk_packages(root, fs::path(), 0, kModuleWalkDepth, add);
    return {modules.begin(), modules.end()};
}

std::vector<std::string> collect_package_roots(const fs::path& root) {
    std::vector<std::string> roots;
    auto add = [&](std::string name) { roots.push_back(std::move(name)); };
    walk_packages(root, fs::path(), 0, kPackageRootWalkDepth, add);
    return roots;
}

json::Value important_files(const fs::path& root) {
    json::Value files = json::Value::array();
    // Root-level files come first, in table order, followed by each existing source folder's
    // files, in the same order.
    for (std::string_view file : kImportantFiles) {
        if (path_exists(root / file)) files.emplace_back(file);
    }
    for (std::string_view dir : kSourceDirectories) {
        if (!path_exists(root / dir)) continue;
        for (std::string_view file : kImportantFiles) {
            if (path_exists(root / dir / file)) files.emplace_back(std::string(dir) + "/" + std::string(file));
        }
    }
    return files;
}

json::Value import_paths(const fs::path& root) {
    json::Value paths = json::Value::array();
    for (std::string_view dir : kImportPathDirectories) {
        if (path_exists(root / dir)) paths.emplace_back(dir);
    }
    // When any of src, lib or app exists, only those are listed. Otherwise "." is added once if
    // the root directly holds a regular .py file, and the array stays empty when it does not.
    if (!paths.empty()) return paths;
    for_each_entry(root, [&](const fs::directory_entry& entry) {
        if (!entry_is_regular_file(entry) || !is_python_file_name(name_of(entry))) return Next::Continue;
        paths.emplace_back(".");
        return Next::Stop;
    });
    return paths;
}

std::optional<std::string> main_package(const fs::path& root) {
    for (std::string_view candidate : kMainPackageCandidates) {
        if (contains_init(root / candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

json::Value test_structure(const fs::path& root) {
    json::Value directories = json::Value::array();
    // has_conftest is set by a conftest.py in the root or in any existing test folder, "testing"
    // included.
    bool has_conftest = path_exists(root / "conftest.py");
    for (std::string_view name : kTestDirectoryNames) {
        if (!is_dir(root / name)) continue;
        directories.emplace_back(name);
        has_conftest = has_conftest || path_exists(root / name / "conftest.py");
    }
    // has_pytest_config is true for any pyproject.toml, whatever that file configures.
    return {
        {"test_directories", std::move(directories)},
        {"has_conftest", has_conftest},
        {"has_pytest_config", path_exists(root / "pytest.ini") || path_exists(root / "pyproject.toml")},
    };
}

json::Value python_import_info(const fs::path& root) {
    json::Value info = {
        {"package_roots", collect_package_roots(root)},
        {"import_style", "absolute"},
        {"test_structure", test_structure(root)},
    };
    // main_package is added only when one of the candidates qualifies; import_style is always the
    // literal "absolute".
    if (std::optional<std::string> package = main_package(root)) info["main_package"] = *package;
    return info;
}

// --- the file's place ---------------------------------------------------------------------------

bool is_test_path(std::string_view path) {
    // Matching is done on the path text as given, e.g. "pkg/tests/a.py" matches "/tests/", and the
    // bare name "test_a.py" matches "test_", as does any path holding "a_test.py" for "_test.py".
    return contains_any(path, kTestPathParts) || path.starts_with("test_") ||
           path.find("_test.py") != std::string_view::npos;
}

// The package folders of the file's parent below the root; none when the parent has no
// UTF-8 form.
std::vector<std::string> file_package_pieces(const std::vector<std::string>& relative) {
    std::string parent;
    // The last piece is the file's own name and is left out, e.g. {pkg, sub, mod.py} gives
    // "pkg/sub".
    for (std::size_t i = 0; i + 1 < relative.size(); ++i) parent += (i == 0 ? "" : "/") + relative[i];
    std::vector<std::string> pieces;
    if (!is_valid_utf8(parent)) return pieces;
    std::size_t start = 0;
    // Splits on '/' and keeps only non-empty pieces; start goes one past the end so the last piece
    // is taken. For example, "pkg/sub" gives {pkg, sub}, and "" gives none because slash == start
    // == 0.
    while (start <= parent.size()) {
        const std::size_t slash = std::min(parent.find('/', start), parent.size());
        if (slash > start) pieces.push_back(parent.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// The first package folder directly in the root that is not a test, tooling or environment
// folder ("" when there is none).
std::string first_top_level_package(const fs::path& root) {
    std::string found;
    for_each_entry(root, [&](const fs::directory_entry& entry) {
        if (!entry_is_directory(entry)) return Next::Continue;
        const std::string raw = name_of(entry);
        // An invalid name compares as empty, and if it passes contains_init it is returned as "",
        // the same result as finding nothing.
        const std::string name = is_valid_utf8(raw) ? raw : "";
        if (equals_any(name, kPrefixSkipNames) || !contains_init(entry.path())) return Next::Continue;
        found = name;
        return Next::Stop;
    });
    return found;
}

// For a test file, the package its tests import from; for any other file, the import path of
// its folder (without the "src" of a src layout).
std::string suggested_import_prefix(bool is_test_file, const fs::path& root, std::vector<std::string> pieces) {
    if (is_test_file) {
        std::optional<std::string> package = main_package(root);
        // main_package wins; otherwise the first qualifying folder, in the order the root listing
        // gives.
        return package ? *package : first_top_level_package(root);
    }
    // The src flag comes from is_src_layout for the root, and the remaining pieces are joined by
    // join_dotted.
    drop_src_folder(pieces, is_src_layout(root));
    return join_dotted(pieces);
}

}  // namespace

bool looks_like_python_project(const fs::path& dir) {
    if (!has_python_content(dir)) return false;
    // The folder's own name is checked for environment names as substrings, so a folder named
    // "myenv" fails even though it holds Python files.
    if (contains_any(dir.filename().native(), kEnvironmentNames)) return false;
    // has_python_file looks only directly in dir, so a folder whose Python files sit only in
    // subfolders also needs an indicator.
    return holds_any(dir, kProjectIndicators) || has_python_file(dir);
}

std::optional<std::string> find_project_root(const std::string& file_path) {
    std::error_code error;
    const fs::path file(file_path);
    if (names_nothing(file)) return std::nullopt;
    // canonical resolves symlinks and "..", and it fails for a path that does not exist, which
    // gives no root.
    const fs::path canonical = fs::canonical(file, error);
    if (error) return std::nullopt;

    // A directory argument starts the search at itself; a file starts it at its folder, which
    // counts as the first of the ten examined.
    fs::path dir = is_file(canonical) ? canonical.parent_path() : canonical;
    for (int examined = 0; examined < kRootSearchDirectories; ++examined) {
        const std::string name = dir.filename().native();
        // The stopper test comes before the marker test, so a folder whose name contains e.g.
        // "build" or "home" is never a root. The filesystem root has an empty name and skips this
        // test.
        if (!name.empty() && contains_any(name, kWalkStoppers)) break;
        // Both a marker and the Python-project test are needed; path_text can still give nothing
        // for a path without a UTF-8 form.
        if (holds_any(dir, kRootMarkers) && looks_like_python_project(dir)) return path_text(dir);
        // Reaching the filesystem root ends with no root at all, with no working-directory
        // fallback.
        if (is_filesystem_root(dir)) return std::nullopt;
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = std::move(parent);
    }
    // Reached after a stopper folder or after ten levels without a root.
    return working_directory_root();
}

json::Value build_project_structure(const std::string& file_path,
                                    const std::optional<std::string>& dependency_content,
                                    const std::optional<std::string>& dependency_filename) {
    const std::optional<std::string> root_text = find_project_root(file_path);
    if (!root_text) return nullptr;
    const fs::path root(*root_text);

    json::Value structure = {
        {"root_path", *root_text},
        {"important_files", important_files(root)},
        {"python_modules", collect_python_modules(root)},
        {"import_paths", import_paths(root)},
        {"python_import_info", python_import_info(root)},
    };
    // "structure" is present only when the root itself could be listed completely.
    if (std::optional<json::Value> tree = directory_tree(root, 0)) structure["structure"] = std::move(*tree);
    if (dependency_content) {
        json::Value dependencies = {{"content", *dependency_content}};
        // The dependency facts are copied from the arguments unchanged; a filename without content
        // is dropped.
        if (dependency_filename) dependencies["filename"] = *dependency_filename;
        structure["dependencies"] = std::move(dependencies);
    }
    return structure;
}

json::Value file_import_info(const std::string& file_path) {
    // Decided from the path text alone, so it is set even when no root is found.
    const bool is_test_file = is_test_path(file_path);
    json::Value info = {{"is_test_file", is_test_file}};
    const std::optional<std::string> root_text = find_project_root(file_path);
    if (!root_text) return info;
    info["project_root"] = *root_text;

    const fs::path root(*root_text);
    // The path as given is compared against the canonical root; when strip_prefix gives nothing,
    // the answer keeps only is_test_file and project_root.
    const std::optional<std::vector<std::string>> relative = strip_prefix(fs::path(file_path), root);
    if (!relative) return info;
    std::vector<std::string> pieces = file_package_pieces(*relative);
    // This must come before the next line, because suggested_import_prefix takes its own copy of
    // pieces before they are moved into the answer.
    info["suggested_import_prefix"] = suggested_import_prefix(is_test_file, root, pieces);
    info["file_package_path"] = std::move(pieces);
    return info;
}

}  // namespace vyr::jobs
