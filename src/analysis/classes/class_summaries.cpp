// The four summaries of a class record: type summary, design patterns, quality metrics and
// anti-patterns. They read the finished record (tolerating malformed entries) or the class
// node's own name and body.
#include "analysis/classes/class_keys.hpp"
#include "analysis/classes/classes.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vyr::classes {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
    // True when any needle occurs anywhere in the text; the callers pass lower-cased names, so the
    // match ignores case.
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(text, n); });
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// A name as matchable UTF-8, and lower-cased with full Unicode rules: a lone surrogate
// (possible in a hand-built tree) matches no pattern word instead of failing the class.
std::string name_text(PyObject* name) {
    require_str(name);
    return matchable_text(name);
}

std::string lowered(PyObject* name) {
    require_str(name);
    return lowered_text(name);
}

// A method counts as typed whenever dict_get finds a return_type entry, whatever its value.
bool has_key(PyObject* dict, PyObject* key) { return static_cast<bool>(dict_get(dict, key)); }

// A missing key, or a record that is not a dict, gives the default false.
bool flag(PyObject* dict, PyObject* key) { return flag_of(dict_get(dict, key).get(), false); }

// Anything that is not a dict counts 0. Entries that are not dicts are still counted, so with 3
// method entries of which one is a string, total_methods is 3 but only 2 records are read.
Py_ssize_t entry_count(PyObject* dict) { return dict != nullptr && PyDict_Check(dict) ? PyDict_GET_SIZE(dict) : 0; }

// Calls `each(value)` for every dict value of `dict` that is itself a dict.
template <class Each>
void for_each_record(PyObject* dict, Each&& each) {
    if (dict == nullptr || !PyDict_Check(dict)) return;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next hands out borrowed references, so `each` must not add or remove entries of
    // `dict` while iterating.
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (PyDict_Check(value)) each(value);
    }
}

std::int32_t clamp32(long long value) {
    // Sums above the int32 range are saturated instead of wrapped before being written into the
    // summaries.
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Pattern names in the order of their flags.
constexpr std::array<std::string_view, 8> kPatternNames = {
    "singleton", "factory", "observer", "strategy", "abstract_factory", "builder", "adapter", "facade"};
constexpr std::array<std::string_view, 4> kFactoryMethodWords = {"create", "make", "build", "factory"};
constexpr std::array<std::string_view, 3> kObserverNameWords = {"observer", "listener", "subscriber"};
// These are substring matches, so any method whose name contains "update", such as update_cache,
// marks an observer.
constexpr std::array<std::string_view, 4> kObserverMethodWords = {"notify", "subscribe", "unsubscribe", "update"};
constexpr std::array<std::string_view, 2> kStrategyNameWords = {"strategy", "algorithm"};
// "set_" is also an accessor prefix, so a set_x method counts toward builder here and toward
// accessors in anti_patterns.
constexpr std::array<std::string_view, 3> kBuilderMethodPrefixes = {"with_", "set_", "add_"};
constexpr std::array<std::string_view, 2> kAdapterNameWords = {"adapter", "wrapper"};
constexpr std::array<std::string_view, 2> kFacadeNameWords = {"facade", "interface"};
constexpr std::array<std::string_view, 2> kAccessorPrefixes = {"get_", "set_"};

// Writes `flags` under `keys`, then the list of the names of the true flags and its length,
// into a dictionary shaped with the flags false and the count zero.
template <std::size_t N>
void write_flags_and_list(Dict& out, const std::array<bool, N>& flags, const std::array<PyObject*, N>& keys,
                          const std::array<std::string_view, N>& names, PyObject* list_key, PyObject* count_key) {
    List detected;
    // Names are listed in array order. With only the factory and builder flags true, the list is
    // ["factory", "builder"] and the count is 2.
    for (std::size_t i = 0; i < N; ++i) {
        out.set_bool_unless(keys[i], flags[i]);
        if (flags[i]) detected.append_text(names[i]);
    }
    const auto count = detected.size();
    out.set(list_key, detected);
    out.set_int_unless(count_key, count);
}

namespace ck = class_key;

// Each summary shaped with what a class without methods, attributes or patterns has.
constexpr std::array<Field, 20> kTypeSummaryFields = {{
    {&ck::total_methods, &fixed::zero}, {&ck::typed_methods, &fixed::zero},
    {&ck::method_type_coverage, &fixed::zero}, {&ck::total_attributes, &fixed::zero},
    {&ck::typed_attributes, &fixed::zero}, {&ck::attribute_type_coverage, &fixed::zero},
    {&ck::uses_generics, &fixed::false_}, {&ck::uses_unions, &fixed::false_}, {&ck::uses_protocols, &fixed::false_},
    {&ck::uses_callables, &fixed::false_}, {&ck::generic_methods, &fixed::zero}, {&ck::union_methods, &fixed::zero},
    {&ck::protocol_methods, &fixed::zero}, {&ck::callable_methods, &fixed::zero},
    {&ck::generic_attributes, &fixed::zero}, {&ck::union_attributes, &fixed::zero},
    {&ck::max_method_type_complexity, &fixed::zero}, {&ck::inheritance_complexity, &fixed::zero},
    {&ck::class_sophistication_score, &fixed::zero}, {&ck::type_quality_score, &fixed::zero},
}};
constexpr std::array<Field, 10> kPatternFields = {{
    {&ck::singleton_class, &fixed::false_}, {&ck::factory_class, &fixed::false_},
    {&ck::observer_class, &fixed::false_}, {&ck::strategy_class, &fixed::false_},
    {&ck::abstract_factory, &fixed::false_}, {&ck::builder_class, &fixed::false_},
    {&ck::adapter_class, &fixed::false_}, {&ck::facade_class, &fixed::false_}, {&ck::detected_class_patterns},
    {&ck::class_pattern_count, &fixed::zero},
}};
constexpr std::array<Field, 10> kQualityFields = {{
    {&ck::total_methods, &fixed::zero}, {&ck::god_methods, &fixed::zero}, {&ck::complex_methods, &fixed::zero},
    {&ck::total_sloc, &fixed::zero}, {&ck::avg_method_size, &fixed::zero},
    {&ck::max_method_complexity, &fixed::zero}, {&ck::god_method_ratio, &fixed::zero},
    {&ck::complex_method_ratio, &fixed::zero}, {&ck::is_god_class, &fixed::false_},
    {&ck::class_quality_score, &fixed::hundred},
}};
constexpr std::array<Field, 8> kAntiPatternFields = {{
    {&ck::god_object, &fixed::false_}, {&ck::anemic_model, &fixed::false_}, {&ck::feature_envy, &fixed::false_},
    {&ck::inappropriate_intimacy, &fixed::false_}, {&ck::lazy_class, &fixed::false_},
    {&ck::data_class, &fixed::false_}, {&ck::detected_anti_patterns}, {&ck::anti_pattern_count, &fixed::zero},
}};

}  // namespace

Dict class_type_summary(PyObject* record) {
    Ref methods = dict_get(record, class_key::methods);
    long long typed_methods = 0, generic_methods = 0, union_methods = 0, protocol_methods = 0, callable_methods = 0;
    long long max_complexity = 0;
    for_each_record(methods.get(), [&](PyObject* method) {
        // The generic, union, protocol and callable counts cover typed methods only, while the
        // nesting depth below is taken from every method.
        if (has_key(method, class_key::return_type)) {
            ++typed_methods;
            generic_methods += flag(method, class_key::return_is_generic);
            union_methods += flag(method, class_key::return_is_union);
            protocol_methods += flag(method, class_key::return_is_protocol);
            callable_methods += flag(method, class_key::return_is_callable);
        }
        Ref analysis = dict_get(method, class_key::return_type_analysis);
        if (Ref depth = dict_get(analysis.get(), class_key::nesting_depth)) {
            max_complexity = std::max<long long>(max_complexity, int_of(depth.get()));
        }
    });

    Ref instance_attributes = dict_get(record, class_key::instance_attributes);
    Ref class_attributes = dict_get(record, class_key::class_attributes);
    long long typed_attributes = 0, generic_attributes = 0, union_attributes = 0;
    auto count_attribute = [&](PyObject* attribute) {
        if (!has_key(attribute, class_key::type)) return;
        ++typed_attributes;
        generic_attributes += flag(attribute, class_key::is_generic);
        union_attributes += flag(attribute, class_key::is_union);
    };
    for_each_record(instance_attributes.get(), count_attribute);
    for_each_record(class_attributes.get(), count_attribute);

    const long long total_methods = entry_count(methods.get());
    // Instance and class attributes are added together, so a name present in both counts twice.
    const long long total_attributes = entry_count(instance_attributes.get()) + entry_count(class_attributes.get());
    Ref inheritance = dict_get(record, class_key::inheritance_analysis);
    const long long inheritance_complexity =
        int_of(dict_get(inheritance.get(), class_key::inheritance_complexity_score).get());
    const std::int32_t method_coverage = truncated_percentage(typed_methods, total_methods);
    const std::int32_t attribute_coverage = truncated_percentage(typed_attributes, total_attributes);
    // For example, an inheritance score of 2, one generic method, a maximum depth of 2, four typed
    // methods, one callable method, one union method and three typed attributes give
    // 2+3+2+0+8+2+2+3 = 22.
    const long long sophistication = inheritance_complexity + 3 * generic_methods + max_complexity +
                                     4 * protocol_methods + 2 * typed_methods + 2 * callable_methods +
                                     2 * union_methods + typed_attributes;
    // The two coverages are averaged with integer division, and a sophistication of 21 or more
    // adds 10, capped at 100; coverages of 80 and 75 with the 22 above give 77 + 10 = 87.
    const long long quality = std::min<long long>(
        100, (static_cast<long long>(method_coverage) + attribute_coverage) / 2 + (sophistication >= 21 ? 10 : 0));

    Dict summary = shaped<kTypeSummaryFields>();
    summary.set_int_unless(class_key::total_methods, clamp32(total_methods));
    summary.set_int_unless(class_key::typed_methods, clamp32(typed_methods));
    summary.set_int_unless(class_key::method_type_coverage, method_coverage);
    summary.set_int_unless(class_key::total_attributes, clamp32(total_attributes));
    summary.set_int_unless(class_key::typed_attributes, clamp32(typed_attributes));
    summary.set_int_unless(class_key::attribute_type_coverage, attribute_coverage);
    summary.set_bool_unless(class_key::uses_generics, generic_methods >= 1 || generic_attributes >= 1);
    summary.set_bool_unless(class_key::uses_unions, union_methods >= 1 || union_attributes >= 1);
    summary.set_bool_unless(class_key::uses_protocols, protocol_methods >= 1);
    summary.set_bool_unless(class_key::uses_callables, callable_methods >= 1);
    summary.set_int_unless(class_key::generic_methods, clamp32(generic_methods));
    summary.set_int_unless(class_key::union_methods, clamp32(union_methods));
    summary.set_int_unless(class_key::protocol_methods, clamp32(protocol_methods));
    summary.set_int_unless(class_key::callable_methods, clamp32(callable_methods));
    summary.set_int_unless(class_key::generic_attributes, clamp32(generic_attributes));
    summary.set_int_unless(class_key::union_attributes, clamp32(union_attributes));
    summary.set_int_unless(class_key::max_method_type_complexity, clamp32(max_complexity));
    summary.set_int_unless(class_key::inheritance_complexity, clamp32(inheritance_complexity));
    summary.set_int_unless(class_key::class_sophistication_score, clamp32(sophistication));
    summary.set_int_unless(class_key::type_quality_score, clamp32(quality));
    return summary;
}

Dict design_patterns(PyObject* node) {
    bool singleton = false, factory = false, observer = false, strategy = false, abstract_factory = false;
    bool builder = false, adapter = false, facade = false;
    if (Ref name = try_attr(node, attr::name)) {
        // The pattern words match anywhere in the lower-cased class name. abstract_factory needs
        // both "factory" and "abstract", so every abstract factory is also flagged as a factory.
        const std::string lower = lowered(name.get());
        singleton = contains(lower, "singleton");
        factory = contains(lower, "factory");
        abstract_factory = factory && contains(lower, "abstract");
        observer = contains_any(lower, kObserverNameWords);
        strategy = contains_any(lower, kStrategyNameWords);
        builder = contains(lower, "builder");
        adapter = contains_any(lower, kAdapterNameWords);
        facade = contains_any(lower, kFacadeNameWords);
    }

    bool has_new = false, assigns_instance = false;
    bool factory_method = false, observer_method = false, builder_method = false;
    Ref body = try_attr(node, attr::body);
    // Only direct children of the class body are seen; a method defined inside an `if` block of
    // the class is missed.
    for (Ref stmt : as_list(body.get())) {
        const Kind kind = node_kind(stmt.get());
        if (kind == Kind::FunctionDef || kind == Kind::AsyncFunctionDef) {
            Ref method_name = try_attr(stmt.get(), attr::name);
            if (!method_name) continue;
            // `__new__` is compared against the exact name text, not the lower-cased one.
            has_new = has_new || name_text(method_name.get()) == "__new__";
            const std::string lower = lowered(method_name.get());
            factory_method = factory_method || contains_any(lower, kFactoryMethodWords);
            observer_method = observer_method || contains_any(lower, kObserverMethodWords);
            builder_method = builder_method || starts_with_any(lower, kBuilderMethodPrefixes);
        } else if (kind == Kind::Assign) {
            Ref targets = try_attr(stmt.get(), attr::targets);
            for (Ref target : as_list(targets.get())) {
                // Only plain-name targets have an id, so `_instance = None` counts, while a tuple
                // or attribute target is skipped; the match on "instance" is case-sensitive.
                Ref id = try_attr(target.get(), attr::id);
                if (id && contains(name_text(id.get()), "instance")) assigns_instance = true;
            }
        }
    }

    Dict out = shaped<kPatternFields>();
    // The singleton flag is set by the class name, or by a `__new__` method together with a
    // class-level assignment to a name containing "instance".
    const std::array<bool, 8> flags = {singleton || (has_new && assigns_instance), factory || factory_method,
                                       observer || observer_method, strategy, abstract_factory,
                                       builder || builder_method, adapter, facade};
    const std::array<PyObject*, 8> keys = {class_key::singleton_class, class_key::factory_class,
                                           class_key::observer_class, class_key::strategy_class,
                                           class_key::abstract_factory, class_key::builder_class,
                                           class_key::adapter_class, class_key::facade_class};
    write_flags_and_list(out, flags, keys, kPatternNames, class_key::detected_class_patterns,
                         class_key::class_pattern_count);
    return out;
}

Dict quality_metrics(PyObject* record) {
    Ref methods = dict_get(record, class_key::methods);
    const long long total = entry_count(methods.get());
    long long god = 0, complex = 0, total_sloc = 0, max_complexity = 0;
    for_each_record(methods.get(), [&](PyObject* method) {
        // Only integer values are used; a method whose sloc is missing or not an int adds nothing.
        // A method of 51 lines or more counts as a god method.
        if (Ref sloc = dict_get(method, class_key::sloc); sloc && PyLong_Check(sloc.get())) {
            const long long lines = int_of(sloc.get());
            total_sloc += lines;
            god += lines >= 51;
        }
        Ref complexity = dict_get(method, class_key::complexity);
        if (Ref cyclomatic = dict_get(complexity.get(), class_key::cyclomatic); cyclomatic && PyLong_Check(cyclomatic.get())) {
            const long long value = int_of(cyclomatic.get());
            max_complexity = std::max(max_complexity, value);
            // A cyclomatic value of 11 or more marks a complex method, and the maximum is taken
            // over every integer value found.
            complex += value >= 11;
        }
    });
    // Integer division: 3 methods with 100 lines in total give an average of 33. The divisor is
    // the entry count, which includes entries that are not dicts.
    const long long average = total >= 1 ? total_sloc / total : 0;
    const std::int32_t god_ratio = total >= 1 ? truncated_percentage(god, total) : 0;
    const std::int32_t complex_ratio = total >= 1 ? truncated_percentage(complex, total) : 0;
    // A god class has 21 or more methods or 1001 or more lines in total.
    const bool god_class = total >= 21 || total_sloc >= 1001;
    // Each condition deducts a fixed amount. A god class with a god ratio of 25, a complex ratio
    // of 10 and an average of 40 scores 100 - 30 - 20 - 10 = 40, and the lowest possible score is
    // 25.
    const int score = 100 - (god_class ? 30 : 0) - (god_ratio >= 21 ? 20 : 0) - (complex_ratio >= 31 ? 15 : 0) -
                      (average >= 31 ? 10 : 0);

    Dict out = shaped<kQualityFields>();
    out.set_int_unless(class_key::total_methods, clamp32(total));
    out.set_int_unless(class_key::god_methods, clamp32(god));
    out.set_int_unless(class_key::complex_methods, clamp32(complex));
    out.set_int_unless(class_key::total_sloc, clamp32(total_sloc));
    out.set_int_unless(class_key::avg_method_size, clamp32(average));
    out.set_int_unless(class_key::max_method_complexity, clamp32(max_complexity));
    out.set_int_unless(class_key::god_method_ratio, god_ratio);
    out.set_int_unless(class_key::complex_method_ratio, complex_ratio);
    out.set_bool_unless(class_key::is_god_class, god_class);
    out.set_int_unless(class_key::class_quality_score, score, 100);
    return out;
}

Dict anti_patterns(PyObject* node) {
    long long methods = 0, accessors = 0, regular = 0;
    Ref body = try_attr(node, attr::body);
    for (Ref stmt : as_list(body.get())) {
        const Kind kind = node_kind(stmt.get());
        if (kind != Kind::FunctionDef && kind != Kind::AsyncFunctionDef) continue;
        // Every method counts toward the total, even one without a readable name.
        ++methods;
        Ref name = try_attr(stmt.get(), attr::name);
        if (!name) continue;
        const std::string text = name_text(name.get());
        // The prefixes are case-sensitive. Dunder methods count as neither accessors nor regular
        // methods, while single-underscore names count as regular.
        if (starts_with_any(text, kAccessorPrefixes)) {
            ++accessors;
        } else if (!text.starts_with("__")) {
            ++regular;
        }
    }
    static constexpr std::array<std::string_view, 6> names = {
        "god_object", "anemic_model", "feature_envy", "inappropriate_intimacy", "lazy_class", "data_class"};
    // A class with `__init__` plus four get_ and set_ methods has 5 methods, 4 accessors and 0
    // regular methods, so it is flagged as anemic and as a data class but not as lazy. A class
    // with no methods is always flagged as lazy.
    const std::array<bool, 6> flags = {methods >= 21, accessors > regular && regular < 3, false, false, methods < 3,
                                       regular == 0 && accessors > 0};
    const std::array<PyObject*, 6> keys = {class_key::god_object, class_key::anemic_model, class_key::feature_envy,
                                           class_key::inappropriate_intimacy, class_key::lazy_class,
                                           class_key::data_class};
    Dict out = shaped<kAntiPatternFields>();
    write_flags_and_list(out, flags, keys, names, class_key::detected_anti_patterns, class_key::anti_pattern_count);
    return out;
}

}  // namespace vyr::classes
