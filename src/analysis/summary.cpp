/*
 * Builds the module summary dictionary from import and constant counts. The counts normally arrive
 * already tallied while the records were written. module_summary trusts a tally only when its
 * total equals the size of its dictionary; otherwise it recounts the records with count_imports or
 * count_constants, which read the same flags the records hold. From the counts it derives two
 * percentages and two scores.
 */
#include "analysis/summary.hpp"

#include "analysis/keys.hpp"
#include "core/access.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {
namespace {

bool record_flag(PyObject* record, PyObject* key, bool fallback) {
    Ref value = dict_get(record, key);
    return flag_of(value.get(), fallback);
}

// Records that are not dicts are skipped, and a framework counts only when its value is a string.
ImportCounts count_imports(PyObject* imports) {
    ImportCounts counts;
    PyObject *name = nullptr, *record = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(imports, &pos, &name, &record)) {
        if (!PyDict_Check(record)) continue;
        Ref framework = dict_get(record, key::framework);
        const bool named = framework && PyUnicode_Check(framework.get());
        counts.add(record_flag(record, key::is_typing, false), record_flag(record, key::is_stdlib, false),
                   named ? text_of(framework.get()) : std::string_view());
    }
    return counts;
}

ConstantCounts count_constants(PyObject* constants) {
    ConstantCounts counts;
    PyObject *name = nullptr, *record = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(constants, &pos, &name, &record)) {
        if (!PyDict_Check(record)) continue;
        ++counts.total;
        counts.annotated += record_flag(record, key::has_annotation, false);
        // A record counts as a mismatch only when it has a type_compatible value and flag_of reads
        // it as false; a missing value counts as compatible.
        if (Ref compatible = dict_get(record, key::type_compatible)) {
            counts.mismatches += !flag_of(compatible.get(), true);
        }
        counts.generic += record_flag(record, key::is_generic, false);
        counts.unions += record_flag(record, key::is_union, false);
    }
    return counts;
}

// The summary of a module without imports or constants: every count zero.
constexpr std::array<Field, 15> kSummaryFields = {{
    {&key::total_imports, &fixed::zero}, {&key::typing_imports, &fixed::zero}, {&key::stdlib_imports, &fixed::zero},
    {&key::framework_imports, &fixed::zero}, {&key::frameworks_used, &fixed::zero}, {&key::framework_list},
    {&key::total_constants, &fixed::zero}, {&key::annotated_constants, &fixed::zero},
    {&key::type_mismatches, &fixed::zero}, {&key::generic_constants, &fixed::zero},
    {&key::union_constants, &fixed::zero}, {&key::typing_import_percentage, &fixed::zero},
    {&key::constant_annotation_percentage, &fixed::zero}, {&key::module_sophistication_score, &fixed::zero},
    {&key::module_type_quality_score, &fixed::zero},
}};

}  // namespace

// framework counts every record naming one, while frameworks holds each name once, kept sorted by
// inserting at its lower bound. Adding "flask", "django", "flask" leaves framework at 3 and
// frameworks as ["django", "flask"].
void ImportCounts::add(bool is_typing, bool is_stdlib, std::string_view framework_name) {
    ++total;
    typing += is_typing;
    stdlib += is_stdlib;
    if (framework_name.empty()) return;
    ++framework;
    auto at = std::lower_bound(frameworks.begin(), frameworks.end(), framework_name);
    if (at == frameworks.end() || *at != framework_name) frameworks.emplace(at, framework_name);
}

Dict module_summary(PyObject* imports, PyObject* constants, const ImportCounts& import_tally,
                    const ConstantCounts& constant_tally) {
    // Two aliases both keyed "os" leave a tally of 2 against a dictionary of 1, so the records are
    // counted again. recounted is declared first because im may refer to it.
    ImportCounts recounted;
    const ImportCounts& im =
        import_tally.total == PyDict_GET_SIZE(imports) ? import_tally : (recounted = count_imports(imports));
    const ConstantCounts co =
        constant_tally.total == PyDict_GET_SIZE(constants) ? constant_tally : count_constants(constants);
    const auto frameworks_used = static_cast<std::int32_t>(im.frameworks.size());
    const std::int32_t typing_percentage = truncated_percentage(im.typing, im.total);
    const std::int32_t annotation_percentage = truncated_percentage(co.annotated, co.total);
    // Scores are computed in 64 bits and clamped, so absurd counts cannot wrap around.
    const long long sophistication = static_cast<long long>(frameworks_used) + 3LL * co.annotated + co.unions +
                                     2LL * im.typing + 2LL * co.generic;
    // For 1 framework, 2 annotated constants, 1 union, 3 typing imports and no generics, the
    // sophistication score above is 1 + 6 + 1 + 6 + 0 = 14.
    const long long quality_raw = static_cast<long long>(annotation_percentage) - 10LL * co.mismatches;
    // A raw quality below 1 becomes 0: 80 % annotated with 3 mismatches gives 50, and with 9
    // mismatches gives -10 and so 0.
    const long long quality = quality_raw < 1 ? 0 : quality_raw;

    // Starts from the all-zero shape so the key order is fixed; framework_list has no preset value
    // and is always set below.
    Dict summary = shaped<kSummaryFields>();
    summary.set_int_unless(key::total_imports, im.total);
    summary.set_int_unless(key::typing_imports, im.typing);
    summary.set_int_unless(key::stdlib_imports, im.stdlib);
    summary.set_int_unless(key::framework_imports, im.framework);
    summary.set_int_unless(key::frameworks_used, frameworks_used);
    List list;
    // Names come out sorted, as add keeps them.
    for (const std::string& framework : im.frameworks) list.append_text(framework);
    summary.set(key::framework_list, list.ref());
    summary.set_int_unless(key::total_constants, co.total);
    summary.set_int_unless(key::annotated_constants, co.annotated);
    summary.set_int_unless(key::type_mismatches, co.mismatches);
    summary.set_int_unless(key::generic_constants, co.generic);
    summary.set_int_unless(key::union_constants, co.unions);
    summary.set_int_unless(key::typing_import_percentage, typing_percentage);
    summary.set_int_unless(key::constant_annotation_percentage, annotation_percentage);
    summary.set_int_unless(key::module_sophistication_score, std::clamp<long long>(sophistication, INT32_MIN, INT32_MAX));
    summary.set_int_unless(key::module_type_quality_score, quality);
    return summary;
}

}  // namespace vyr
