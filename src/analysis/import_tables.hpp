// Classification tables for import keys: which framework a key belongs to, which first
// components are standard library, and the typing categories. First match wins in each.
#pragma once

#include <array>
#include <string_view>

namespace vyr::imports {

struct FrameworkPrefix {
    std::string_view prefix;
    std::string_view framework;
};

// Prefix tests on the whole key, in order.
inline constexpr std::array kFrameworkPrefixes = {
    FrameworkPrefix{"django", "Django"},
    FrameworkPrefix{"flask", "Flask"},
    FrameworkPrefix{"fastapi", "FastAPI"},
    FrameworkPrefix{"tornado", "Tornado"},
    FrameworkPrefix{"sanic", "Sanic"},
    FrameworkPrefix{"pyramid", "Pyramid"},
    FrameworkPrefix{"numpy", "NumPy"},
    FrameworkPrefix{"pandas", "Pandas"},
    FrameworkPrefix{"torch", "PyTorch"},
    FrameworkPrefix{"pytorch", "PyTorch"},
    FrameworkPrefix{"tensorflow", "TensorFlow"},
    FrameworkPrefix{"tf", "TensorFlow"},
    FrameworkPrefix{"sklearn", "Scikit-learn"},
    FrameworkPrefix{"scikit", "Scikit-learn"},
    FrameworkPrefix{"transformers", "Transformers"},
    FrameworkPrefix{"mlflow", "MLflow"},
    FrameworkPrefix{"wandb", "Wandb"},
    FrameworkPrefix{"requests", "Requests"},
    FrameworkPrefix{"aiohttp", "aiohttp"},
    FrameworkPrefix{"pydantic", "Pydantic"},
    FrameworkPrefix{"sqlalchemy", "SQLAlchemy"},
};

// Exact match of the key's first component.
inline constexpr std::array<std::string_view, 48> kStdlibModules = {
    "os",        "sys",        "json",      "re",         "datetime",        "collections", "itertools",
    "functools", "pathlib",    "urllib",    "http",       "logging",         "unittest",    "asyncio",
    "concurrent", "multiprocessing", "threading", "queue", "socket",          "ssl",         "hashlib",
    "base64",    "pickle",     "csv",       "xml",        "html",            "email",       "mimetypes",
    "tempfile",  "shutil",     "glob",      "fnmatch",    "linecache",       "textwrap",    "string",
    "math",      "random",     "statistics", "decimal",   "fractions",       "copy",        "pprint",
    "enum",      "dataclasses", "contextlib", "abc",      "typing",          "typing_extensions",
};

struct TypingCategory {
    std::array<std::string_view, 4> needles;  // substrings; empty entries are unused
    std::string_view category;
};

// Substring tests on the whole key, in order; no match gives "other".
inline constexpr std::array kTypingCategories = {
    TypingCategory{{"List", "Dict", "Set", "Tuple"}, "containers"},
    TypingCategory{{"Optional", "Union"}, "unions"},
    TypingCategory{{"Callable", "Protocol"}, "protocols"},
    TypingCategory{{"Generic", "TypeVar"}, "generics"},
    TypingCategory{{"Literal"}, "literals"},
    TypingCategory{{"Any"}, "special"},
    TypingCategory{{"NoReturn"}, "special"},
};

inline constexpr std::string_view kOtherTypingCategory = "other";

}  // namespace vyr::imports
