#include "jobs/availability.hpp"

#include "core/ref.hpp"
#include "jobs/paths.hpp"

#include <vector>

namespace vyr::jobs {
namespace {

// A compiled extension module `name` in `dir`: name.so, or name.<tag>.so (.pyd on Windows).
bool has_extension_module(const fs::path& dir, std::string_view name) {
    bool found = false;
    for_each_entry(dir, [&](const fs::directory_entry& entry) {
        const std::string file = entry.path().filename().string();
        const bool named = file.size() > name.size() && file.starts_with(name) && file[name.size()] == '.';
        found = named && (file.ends_with(".so") || file.ends_with(".pyd")) && entry_is_regular_file(entry);
        return found ? Next::Stop : Next::Continue;
    });
    return found;
}

// `name` in `dir` is a module: a folder (a package, or a namespace package), a .py file or
// a compiled extension.
bool module_in(const fs::path& dir, std::string_view name) {
    const fs::path path = dir / name;
    return is_dir(path) || is_file(fs::path(dir) / (std::string(name) + ".py")) || has_extension_module(dir, name);
}

}  // namespace

bool ModuleAvailability::installed(std::string_view top) {
    if (top.empty()) return false;
    if (auto known = installed_.find(top); known != installed_.end()) return known->second;
    bool found = false;
    Ref name = Ref::steal(PyUnicode_DecodeUTF8(top.data(), static_cast<Py_ssize_t>(top.size()), nullptr));
    Ref util = name ? Ref::steal(PyImport_ImportModule("importlib.util")) : Ref{};
    Ref location = util ? Ref::steal(PyObject_CallMethod(util.get(), "find_spec", "O", name.get())) : Ref{};
    if (location) {
        found = !location.is_none();
    } else if (util && PyErr_ExceptionMatches(PyExc_ValueError)) {
        // A module in sys.modules whose __spec__ is None (one made at run time) is there all the same.
        PyObject* modules = PySys_GetObject("modules");  // borrowed
        PyErr_Clear();
        found = modules != nullptr && PyDict_Check(modules) && PyDict_GetItemWithError(modules, name.get()) != nullptr;
    }
    if (PyErr_Occurred()) clear_ordinary_error();  // a name the finders refuse is not installed
    installed_.emplace(std::string(top), found);
    return found;
}

bool ModuleAvailability::project_has(std::string_view module) const {
    fs::path dir = home_;
    const std::vector<std::string_view> pieces = split_dotted(module);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i].empty() || !is_dir(dir / pieces[i])) return false;
        dir /= pieces[i];
    }
    return !pieces.back().empty() && module_in(dir, pieces.back());
}

bool ModuleAvailability::importable(std::string_view module) {
    const std::string_view top = module.substr(0, module.find('.'));
    if (top.empty()) return false;
    if (module_in(home_, top)) return project_has(module);
    return installed(top);
}

std::string_view ModuleAvailability::statement_top(std::string_view statement) {
    // "import M", "import M as A", "from M import N"
    const std::size_t start = statement.find(' ');
    if (start == std::string_view::npos) return {};
    std::string_view rest = statement.substr(start + 1);
    rest = rest.substr(0, rest.find_first_of(" ."));
    return rest;
}

}  // namespace vyr::jobs
