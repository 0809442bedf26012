// Whether a module that an import line names can be imported where the analysis runs: a
// module of the project itself when its file is there, any other when the interpreter finds
// its top-level package. Answers are kept for the length of one job.
#pragma once

#include <Python.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vyr::jobs {

class ModuleAvailability {
public:
    // `home`: the folder that absolute imports of the project's modules start from.
    explicit ModuleAvailability(std::filesystem::path home) : home_(std::move(home)) {}

    // The top-level package `top` is installed: it is in sys.modules, or
    // importlib.util.find_spec finds it (which runs none of its code).
    bool installed(std::string_view top);

    // The dotted module can be imported: below `home` when its top-level package is the
    // project's (a package folder, a .py file or a compiled extension), else installed.
    bool importable(std::string_view module);

    // The top-level package of the module that an import statement names.
    static std::string_view statement_top(std::string_view statement);

private:
    bool project_has(std::string_view module) const;

    std::filesystem::path home_;
    std::map<std::string, bool, std::less<>> installed_;
};

}  // namespace vyr::jobs
