#include "analysis/imports.hpp"

#include "analysis/import_tables.hpp"
#include "analysis/keys.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <algorithm>
#include <string>

VYR_REGISTER_NAMES(key)

namespace vyr {
namespace {

std::string_view framework_of(std::string_view key) {
    for (const auto& row : imports::kFrameworkPrefixes) {
        if (key.starts_with(row.prefix)) return row.framework;
    }
    return {};
}

bool is_stdlib_key(std::string_view key) {
    const std::string_view first = key.substr(0, key.find('.'));
    return std::find(imports::kStdlibModules.begin(), imports::kStdlibModules.end(), first) !=
           imports::kStdlibModules.end();
}

std::string_view typing_category_of(std::string_view key) {
    for (const auto& row : imports::kTypingCategories) {
        for (std::string_view needle : row.needles) {
            if (!needle.empty() && key.find(needle) != std::string_view::npos) return row.category;
        }
    }
    return imports::kOtherTypingCategory;
}

}  // namespace

void classify_import(std::string_view key, Dict& record) {
    const bool typing = key.starts_with("typing");
    record.set_bool(key::is_typing, typing);
    if (const std::string_view framework = framework_of(key); !framework.empty()) {
        record.set_text(key::framework, framework);
    }
    record.set_bool(key::is_stdlib, is_stdlib_key(key));
    if (typing) record.set_text(key::typing_category, typing_category_of(key));
}

void record_import(PyObject* stmt, Dict& imports) {
    const bool from_import = node_kind(stmt) == Kind::ImportFrom;
    Ref module;
    if (from_import) module = get_attr(stmt, attr::module);
    Ref names = get_attr(stmt, attr::names);

    for (Ref alias : as_list(names.get())) {
        Ref name = get_attr(alias.get(), attr::name);
        const std::string_view name_text = text_of(name.get());
        Ref asname = get_attr(alias.get(), attr::asname);

        Dict record;
        std::string import_key;
        if (from_import) {
            record.set(key::type, key::from_import);
            record.set_text(key::name, name_text);
            record.set(key::line_number, line_number_of(stmt));
            if (!module.is_none()) {
                const std::string_view module_text = text_of(module.get());
                record.set_text(key::module, module_text);
                import_key.reserve(module_text.size() + 1 + name_text.size());
                import_key.append(module_text).append(1, '.').append(name_text);
            } else {
                import_key = name_text;
            }
        } else {
            record.set(key::type, key::import_);
            record.set_text(key::module, name_text);
            record.set(key::line_number, line_number_of(stmt));
            import_key = name_text;
        }
        if (!asname.is_none()) record.set_text(key::as, text_of(asname.get()));
        classify_import(import_key, record);
        imports.set(py_text(import_key).get(), record);
    }
}

}  // namespace vyr
