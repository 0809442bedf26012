/*
 * Builds the parameters dictionary of a function or method from its ast arguments node. Each
 * parameter becomes an entry dictionary: new_entry copies a constexpr template chosen by kind and
 * annotation, then overwrites the values that differ from it. analyze_parameters walks
 * positional-only, regular, defaults, keyword-only, keyword defaults and then the two variadics,
 * so keys land in that order. Defaults are attached afterwards by looking the stored entry up
 * again by key, so each entry must be stored before its defaults loop runs. method_parameters
 * reads only regular parameters and never attaches defaults.
 */
#include "analysis/functions/parameters.hpp"

#include "analysis/functions/function_keys.hpp"
#include "analysis/functions/record_parts.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace vyr::functions {
namespace {

namespace fk = function_key;

// Concatenates prefix and name into one Python str, for example "kw_" and "limit" give "kw_limit";
// reserving first avoids a regrowth during the two appends.
Ref prefixed_key(std::string_view prefix, std::string_view name) {
    std::string key;
    key.reserve(prefix.size() + name.size());
    key.append(prefix).append(name);
    return py_text(key);
}

// Writes into an entry found in the parameters dictionary again.
void set_item(PyObject* dict, PyObject* key, PyObject* value) {
    // A negative result leaves a Python exception set, and throw_pending raises it as a C++ throw,
    // so attach_default stops at the first write that fails.
    if (PyDict_SetItem(dict, key, value) < 0) throw_pending();
}

// The pieces of one ast.arg node that every entry needs.
struct Parameter {
    Ref arg;            // the `arg` object (a str)
    // A view read from `arg`, which the same struct keeps referenced while the view is used.
    std::string_view name;
    // Py_None when the parameter has no annotation; render tests for exactly that.
    Ref annotation;
};

Parameter read_parameter(PyObject* node) {
    Parameter p;
    p.arg = get_attr(node, attr::arg);
    p.name = text_of(p.arg.get());
    p.annotation = get_attr(node, attr::annotation);
    return p;
}

// --- entry shapes ------------------------------------------------------------------------------
//
// An entry starts as a copy of the template of its kind and annotation, holding every key it
// gets before any default is attached; the values that differ from the template's are written.

constexpr std::array<Field, 4> kPositionedHead = {{
    {&fk::name}, {&fk::position}, {&fk::kind}, {&fk::has_default, &fixed::false_},
}};
// Variadic entries carry no position key, which is why new_entry is given -1 for them.
constexpr std::array<Field, 3> kVariadicHead = {{{&fk::name}, {&fk::kind}, {&fk::has_default, &fixed::false_}}};
// No kind or has_default keys: method entries never receive defaults.
constexpr std::array<Field, 2> kMethodHead = {{{&fk::name}, {&fk::position}}};
constexpr std::array<Field, 1> kTypeField = {{{&fk::type}}};
// is_optional is preset false here and true in the optional variant below, so
// write_parameter_type_keys never has to write it.
constexpr std::array<Field, 2> kAnalysisFields = {{{&fk::type_analysis}, {&fk::is_optional, &fixed::false_}}};
constexpr std::array<Field, 3> kOptionalAnalysisFields = {{
    {&fk::type_analysis}, {&fk::is_optional, &fixed::true_}, {&fk::base_type},
}};
// Shape flags and counts preset to their values for a plain type, so only the ones that differ
// need writing.
constexpr std::array<Field, 7> kShapeAndDepthFields = {{
    {&fk::is_generic, &fixed::false_}, {&fk::is_union, &fixed::false_}, {&fk::is_literal, &fixed::false_},
    {&fk::is_protocol, &fixed::false_}, {&fk::is_callable, &fixed::false_},
    {&fk::type_nesting_depth, &fixed::zero}, {&fk::type_parameter_count, &fixed::zero},
}};

// The templates of one head: without annotation, with the rendered type only, with the whole
// type description of a plain and of an optional type.
template <const auto& Head>
struct EntryShapes {
    // Each template joins the head with the type keys in this order, and that order becomes the
    // key order of the finished entry.
    static constexpr auto typed = join_fields(Head, kTypeField);
    static constexpr auto described = join_fields(Head, kTypeField, kAnalysisFields, kShapeAndDepthFields);
    static constexpr auto described_optional =
        join_fields(Head, kTypeField, kOptionalAnalysisFields, kShapeAndDepthFields);
};
using Positioned = EntryShapes<kPositionedHead>;
using Variadic = EntryShapes<kVariadicHead>;
using MethodEntry = EntryShapes<kMethodHead>;

// How much of an annotation an entry carries.
enum class TypeKeys : std::uint8_t {
    Full,      // positional-only, regular and method parameters: the whole type description
    TypeOnly,  // keyword-only and variadic parameters: the rendered type
};

// The rendered annotation of a parameter, when it has one.
struct Annotation {
    bool present = false;
    std::string type;
    bool optional = false;
};

// Renders the annotation once; `optional` then selects between the plain and optional templates in
// shaped_entry.
Annotation render(PyObject* annotation) {
    Annotation a;
    if (annotation == Py_None) return a;
    a.present = true;
    a.type = types::annotation_text(annotation);
    a.optional = types::is_optional_type(a.type);
    return a;
}

// Four cases: no annotation gives the bare head, TypeOnly gives head plus type, and Full gives the
// described or described_optional template; for example a regular `x: int` uses
// Positioned::described.
template <class Shapes, const auto& Head>
Dict shaped_entry(const Annotation& a, TypeKeys keys) {
    if (!a.present) return shaped<Head>();
    if (keys == TypeKeys::TypeOnly) return shaped<Shapes::typed>();
    return a.optional ? shaped<Shapes::described_optional>() : shaped<Shapes::described>();
}

// Writes the type and, for the full description, the keys of write_parameter_type_keys.
void write_type(Dict& entry, const Annotation& a, TypeKeys keys) {
    // Without an annotation the entry keeps only its head keys, matching the bare-head template.
    if (!a.present) return;
    entry.set(fk::type, types::type_text(a.type));
    if (keys == TypeKeys::Full) write_parameter_type_keys(entry, a.type);
}

// name, position (when given), kind, has_default = false, then the annotation's keys.
Dict new_entry(const Parameter& p, Py_ssize_t position, PyObject* kind, TypeKeys keys) {
    // A position of -1 or less selects the variadic head, which has no position slot.
    const Annotation a = render(p.annotation.get());
    Dict entry = position >= 0 ? shaped_entry<Positioned, kPositionedHead>(a, keys)
                               : shaped_entry<Variadic, kVariadicHead>(a, keys);
    entry.set(fk::name, exact_text(p.arg.get()));
    // Written only for positioned entries, since only their template has the slot.
    if (position >= 0) entry.set_int(fk::position, position);
    entry.set(fk::kind, kind);
    write_type(entry, a, keys);
    return entry;
}

// The entry stored under `key`, when it is a dictionary.
PyObject* stored_entry(const Dict& parameters, PyObject* key) {
    // Returns a borrowed reference; a null result with no Python error set means the key is simply
    // absent.
    PyObject* entry = PyDict_GetItemWithError(parameters.get(), key);
    if (entry == nullptr) {
        if (PyErr_Occurred()) throw_pending();
        return nullptr;
    }
    // A non-dictionary value is treated like a missing one, so attach_default only ever writes
    // into dictionaries.
    return PyDict_Check(entry) ? entry : nullptr;
}

// Writes the default keys into an already stored entry; has_default overwrites the template's
// false in place and keeps its position. The compatibility keys come last and only when the entry
// has a str type.
void attach_default(PyObject* entry, PyObject* expr) {
    Ref value = types::literal_value(expr);
    const std::string default_type = types::infer_type(expr);
    set_item(entry, fk::default_, value.get());
    set_item(entry, fk::default_type, py_text(default_type).get());
    set_item(entry, fk::has_default, Py_True);
    set_item(entry, fk::default_is_mutable, py_bool(is_mutable_default(expr)).get());

    Ref type = dict_get(entry, fk::type);
    // Unannotated parameters have no type key, so they get no default_type_compatible;
    // type_summary counts a missing key as compatible.
    if (!type || !PyUnicode_Check(type.get())) return;
    const std::string_view type_text = text_of(type.get());
    const bool compatible = types::types_compatible(type_text, default_type);
    set_item(entry, fk::default_type_compatible, py_bool(compatible).get());
    // With a type of int and a default type of str, the warning reads: Parameter type 'int' may
    // not match default type 'str'.
    if (!compatible) {
        std::string warning;
        // The fixed text appended below is 47 characters, so 64 covers it.
        warning.reserve(64 + type_text.size() + default_type.size());
        warning.append("Parameter type '")
            .append(type_text)
            .append("' may not match default type '")
            .append(default_type)
            .append("'");
        set_item(entry, fk::type_mismatch_warning, py_text(warning).get());
    }
}

// The variadic positional or keyword parameter, when there is one.
void add_variadic(Dict& parameters, PyObject* arguments, PyObject* field, std::string_view prefix,
                  PyObject* kind) {
    Ref node = get_attr(arguments, field);
    // vararg and kwarg are None on the arguments node when the function has no such parameter.
    if (node.is_none()) return;
    const Parameter p = read_parameter(node.get());
    // Variadics get the rendered type only and no position.
    Dict entry = new_entry(p, -1, kind, TypeKeys::TypeOnly);
    // Keys look like "*args" and "**kwargs".
    parameters.set(prefixed_key(prefix, p.name).get(), entry);
}

}  // namespace

void write_parameter_type_keys(Dict& entry, std::string_view type) {
    // The facts are computed once and shared by the analysis, the shape tests and the two counts.
    const types::TypeFacts facts = types::type_facts_of(type);
    entry.set(fk::type_analysis, types::analyze_type(type, facts));
    // base_type is written only for optional types, the only ones whose template holds that slot.
    if (facts.optional) entry.set_text(fk::base_type, types::base_type_of(type));
    types::write_shape_tests(entry, facts, types::plain_shape_keys());
    entry.set_int_unless(fk::type_nesting_depth, facts.nesting_depth);
    entry.set_int_unless(fk::type_parameter_count, facts.parameter_count);
}

bool is_mutable_default(PyObject* expr) {
    switch (node_kind(expr)) {
        case Kind::List:
        case Kind::Dict:
        case Kind::Set:
            return true;
        // Only a call of a bare Name counts; a call through an attribute such as `x.list()`
        // returns false.
        case Kind::Call: {
            Ref func = get_attr(expr, attr::func);
            if (node_kind(func.get()) != Kind::Name) return false;
            Ref id = get_attr(func.get(), attr::id);
            const std::string_view name = text_of(id.get());
            // `list()` counts as mutable, `tuple()` does not.
            return name == "list" || name == "dict" || name == "set";
        }
        default:
            return false;
    }
}

Dict analyze_parameters(PyObject* function_node) {
    Dict parameters;
    Ref arguments = get_attr(function_node, attr::args);

    // Positional-only parameters, counted first: regular positions continue after them.
    Ref posonly = try_attr(arguments.get(), attr::posonlyargs);
    const ListItems posonly_items = as_list(posonly.get());
    // Regular positions continue after this count: in `def f(a, /, b)` a gets position 0 and b
    // position 1.
    const Py_ssize_t posonly_count = posonly_items.size();
    Py_ssize_t index = 0;
    for (Ref node : posonly_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, index++, fk::positional_only, TypeKeys::Full);
        // Positional-only entries are keyed with the "pos_" prefix, e.g. "pos_a".
        parameters.set(prefixed_key("pos_", p.name).get(), entry);
    }

    Ref regular = get_attr(arguments.get(), attr::args);
    const ListItems regular_items = as_list(regular.get());
    index = 0;
    for (Ref node : regular_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, posonly_count + index++, fk::regular, TypeKeys::Full);
        // Regular parameters are keyed by their bare name.
        parameters.set(exact_text(p.arg.get()).get(), entry);
    }

    // Defaults belong to the last parameters; those that fall on positional-only ones (a
    // negative index into the regular list) are not attached.
    Ref defaults = get_attr(arguments.get(), attr::defaults);
    const ListItems default_items = as_list(defaults.get());
    // Defaults align with the end of the regular list: with parameters (a, b, c) and two defaults
    // the offset is 1, so they go to b and c.
    const Py_ssize_t offset = regular_items.size() - default_items.size();
    Py_ssize_t j = 0;
    for (Ref expr : default_items) {
        const Py_ssize_t at = offset + j++;
        // In `def f(a=1, /, b=2)` there is one regular parameter and two defaults, so the offset
        // is -1 and the first default, which belongs to a, is skipped.
        if (at < 0 || at >= regular_items.size()) continue;
        // `at` is already bounded by the regular list's size, so the unchecked list access stays
        // in range.
        Ref node = Ref::borrow(PyList_GET_ITEM(regular.get(), at));
        Ref arg = get_attr(node.get(), attr::arg);
        if (PyObject* entry = stored_entry(parameters, exact_text(arg.get()).get())) {
            Ref held = Ref::borrow(entry);
            attach_default(held.get(), expr.get());
        }
    }

    Ref kwonly = get_attr(arguments.get(), attr::kwonlyargs);
    const ListItems kwonly_items = as_list(kwonly.get());
    // Keyword-only positions restart at 0 and do not continue the regular count.
    index = 0;
    for (Ref node : kwonly_items) {
        const Parameter p = read_parameter(node.get());
        Dict entry = new_entry(p, index++, fk::keyword_only, TypeKeys::TypeOnly);
        parameters.set(prefixed_key("kw_", p.name).get(), entry);
    }

    // One slot per keyword-only parameter; None marks one without a default.
    Ref kw_defaults = get_attr(arguments.get(), attr::kw_defaults);
    j = 0;
    for (Ref expr : as_list(kw_defaults.get())) {
        const Py_ssize_t at = j++;
        // kw_defaults runs parallel to kwonlyargs; a None slot is a keyword-only parameter without
        // a default.
        if (expr.is_none() || at >= kwonly_items.size()) continue;
        Ref node = Ref::borrow(PyList_GET_ITEM(kwonly.get(), at));
        Ref arg = get_attr(node.get(), attr::arg);
        // The lookup key is rebuilt with the same "kw_" prefix used when the entry was stored.
        if (PyObject* entry = stored_entry(parameters, prefixed_key("kw_", text_of(arg.get())).get())) {
            Ref held = Ref::borrow(entry);
            attach_default(held.get(), expr.get());
        }
    }

    // The variadics are added last so they follow every other key.
    add_variadic(parameters, arguments.get(), attr::vararg, "*", fk::vararg);
    add_variadic(parameters, arguments.get(), attr::kwarg, "**", fk::kwarg);
    return parameters;
}

Dict method_parameters(PyObject* function_node) {
    Dict parameters;
    Ref arguments = get_attr(function_node, attr::args);
    Ref regular = get_attr(arguments.get(), attr::args);
    Py_ssize_t position = 0;
    for (Ref node : as_list(regular.get())) {
        // `position` counts a skipped self or cls as well, so in `def m(self, x)` x gets position
        // 1.
        const Py_ssize_t at = position++;
        Ref arg = get_attr(node.get(), attr::arg);
        const std::string_view name = text_of(arg.get());
        // Only the first parameter is skipped; a parameter named self in any later slot is kept.
        if (at == 0 && (name == "self" || name == "cls")) continue;
        Ref annotation = get_attr(node.get(), attr::annotation);
        const Annotation a = render(annotation.get());
        // The method head holds only name and position, so unlike analyze_parameters no kind or
        // has_default is written.
        Dict entry = shaped_entry<MethodEntry, kMethodHead>(a, TypeKeys::Full);
        Ref key = exact_text(arg.get());
        entry.set(fk::name, key);
        entry.set_int(fk::position, at);
        write_type(entry, a, TypeKeys::Full);
        parameters.set(key.get(), entry.get());
    }
    return parameters;
}

}  // namespace vyr::functions
