/*
 * Turns each alias of an import statement into an import record and classifies it. record_import
 * picks the record's shape and its key in the imports dictionary. It then passes a dotted text key
 * to classify_import, which reads the framework, stdlib and typing tables and adds the same facts
 * to the ImportCounts tally.
 */
#include "analysis/imports.hpp"

#include "analysis/import_tables.hpp"
#include "analysis/keys.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <algorithm>
#include <array>
#include <string>

VYR_REGISTER_NAMES(key)

namespace vyr {
namespace {

// Rows are tried in table order and the first prefix that starts the key wins, so a longer prefix
// listed after a shorter one it extends is never reached; an empty result means no framework.
std::string_view framework_of(std::string_view key) {
    for (const auto& row : imports::kFrameworkPrefixes) {
        if (key.starts_with(row.prefix)) return row.framework;
    }
    return {};
}

// Only the first dotted part is looked up: "os.path.join" checks "os". A key without a dot checks
// itself whole, since find returns npos and substr then takes everything.
bool is_stdlib_key(std::string_view key) {
    const std::string_view first = key.substr(0, key.find('.'));
    return std::find(imports::kStdlibModules.begin(), imports::kStdlibModules.end(), first) !=
           imports::kStdlibModules.end();
}

std::string_view typing_category_of(std::string_view key) {
    for (const auto& row : imports::kTypingCategories) {
        for (std::string_view needle : row.needles) {
            // Empty needles are skipped because an empty string is found in every key.
            if (!needle.empty() && key.find(needle) != std::string_view::npos) return row.category;
        }
    }
    return imports::kOtherTypingCategory;
}

// The keys every record of its kind starts with; the alias and the classification follow.
constexpr std::array<Field, 3> kImportFields = {{
    {&key::type, &key::import_}, {&key::module}, {&key::line_number},
}};
constexpr std::array<Field, 4> kFromImportFields = {{
    {&key::type, &key::from_import}, {&key::name}, {&key::line_number}, {&key::module},
}};
// A relative import with no module, as in "from . import x", gets no module field.
constexpr std::array<Field, 3> kRelativeImportFields = {{
    {&key::type, &key::from_import}, {&key::name}, {&key::line_number},
}};

}  // namespace

void classify_import(std::string_view key, Dict& record, ImportCounts& counts) {
    const bool typing = key.starts_with("typing");
    record.set_bool(key::is_typing, typing);
    const std::string_view framework = framework_of(key);
    if (!framework.empty()) record.set_text(key::framework, framework);
    const bool stdlib = is_stdlib_key(key);
    record.set_bool(key::is_stdlib, stdlib);
    if (typing) record.set_text(key::typing_category, typing_category_of(key));
    // The tally gets the same three facts the record holds, so counting the records again later
    // gives the same numbers.
    counts.add(typing, stdlib, framework);
}

void record_import(PyObject* stmt, Dict& imports, ImportCounts& counts) {
    const bool from_import = node_kind(stmt) == Kind::ImportFrom;
    Ref module;
    if (from_import) module = get_attr(stmt, attr::module);
    Ref names = get_attr(stmt, attr::names);

    // Read once for all aliases, on the first one (a statement without aliases reads neither):
    // the statement's line and its module text, shared by every record.
    Ref line;
    Ref module_text;
    std::string_view module_view;
    for (Ref alias : as_list(names.get())) {
        Ref name = get_attr(alias.get(), attr::name);
        const std::string_view name_text = text_of(name.get());
        Ref asname = get_attr(alias.get(), attr::asname);
        if (!line) line = line_number_of(stmt);

        Dict record = !from_import        ? shaped<kImportFields>()
                      : module.is_none() ? shaped<kRelativeImportFields>()
                                         : shaped<kFromImportFields>();
        // The key is the module for "import a.b", and module and name joined by a dot for "from
        // a.b import c", giving "a.b.c". A later record with the same key replaces the earlier
        // one, while the tally keeps counting both.
        Ref import_key;
        std::string_view key_text = name_text;
        std::string joined;
        if (from_import) {
            record.set(key::name, exact_text(name.get()));
            record.set(key::line_number, line);
            if (!module.is_none()) {
                if (!module_text) {
                    module_view = text_of(module.get());
                    module_text = exact_text(module.get());
                }
                record.set(key::module, module_text);
                joined.reserve(module_view.size() + 1 + name_text.size());
                joined.append(module_view).append(1, '.').append(name_text);
                import_key = py_text(joined);
                key_text = joined;
            } else {
                // The leading dots of the import are not read, so this key is just the name and
                // equals the key that "import x" would get.
                import_key = exact_text(name.get());
            }
        } else {
            import_key = exact_text(name.get());
            record.set(key::module, import_key);
            record.set(key::line_number, line);
        }
        if (!asname.is_none()) record.set(key::as, exact_text(asname.get()));
        classify_import(key_text, record, counts);
        imports.set(import_key.get(), record);
    }
}

}  // namespace vyr
