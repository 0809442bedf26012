/*
 * Turns each class statement into a record keyed by class name. analyze_class gathers the header
 * facts first: name, line, docstring, base texts from base_name, the inheritance analysis and
 * decorators. It then picks one of two fixed key layouts by detect::is_django_view and walks the
 * direct body statements. Methods go to functions::analyze_method, plain assignments to
 * record_class_attributes and nested classes to nested_class. The summary helpers run last because
 * two of them read the record built so far.
 */
#include "analysis/classes/classes.hpp"

#include "analysis/classes/class_keys.hpp"
#include "analysis/functions/decorators.hpp"
#include "analysis/functions/functions.hpp"
#include "analysis/functions/record_parts.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/web.hpp"

#include <array>
#include <vector>

VYR_REGISTER_NAMES(class_key)

namespace vyr::classes {
namespace {

// base_count, the three flags, the bracketed-name count and the derived values.
Dict inheritance_analysis(PyObject* bases, List& base_classes) {
    Dict record;
    // A bases value that is not a list gives a record with only these three keys, and the caller's
    // base_classes stays empty.
    if (!PyList_Check(bases)) {
        record.set_int(class_key::base_count, 0);
        record.set_int(class_key::inheritance_complexity_score, 0);
        record.set(class_key::mro_complexity, class_key::none);
        return record;
    }
    long long count = 0, complex = 0;
    bool generic = false, protocol = false, abc = false;
    for (Ref base : as_list(bases)) {
        const std::string name = base_name(base.get());
        base_classes.append_text(name);
        ++count;
        // Both brackets must appear somewhere in the text; their order and pairing are not
        // checked.
        const bool bracketed = name.find('[') != std::string::npos && name.find(']') != std::string::npos;
        generic = generic || bracketed || types::is_generic_type(name);
        protocol = protocol || types::is_protocol_type(name);
        // A plain substring test, so any base whose dotted text contains ABC or Abstract counts.
        abc = abc || name.find("ABC") != std::string::npos || name.find("Abstract") != std::string::npos;
        complex += bracketed;
    }
    record.set_int(class_key::base_count, count);
    record.set_bool(class_key::has_generic_bases, generic);
    record.set_bool(class_key::has_protocol_bases, protocol);
    record.set_bool(class_key::has_abc_bases, abc);
    record.set_int(class_key::complex_bases, complex);
    // Each flag adds as 0 or 1. For bases Base and List[int], with neither a protocol nor an ABC
    // name: count is 2, generic is set by the brackets and complex is 1, so the score is 2 + 2 + 0
    // + 0 + 1 = 5.
    record.set_int(class_key::inheritance_complexity_score, count + 2 * generic + 3 * protocol + abc + complex);
    record.set_bool(class_key::has_multiple_inheritance, count >= 2);
    record.set(class_key::mro_complexity,
               count >= 2 ? class_key::high : (count == 1 ? class_key::simple : class_key::none));
    return record;
}

// Each bare-name target of one assignment gets its own record built from the same value node, and
// targets without an id are skipped. A name assigned again later in the body replaces its earlier
// record.
void record_class_attributes(PyObject* stmt, Dict& attributes) {
    Ref targets = get_attr(stmt, attr::targets);
    Ref value = get_attr(stmt, attr::value);
    for (Ref target : as_list(targets.get())) {
        Ref id = try_attr(target.get(), attr::id);
        if (!id) continue;
        require_str(id.get());
        attributes.set(id.get(), functions::attribute_record(id.get(), value.get(), stmt));
    }
}

// A nested class gets a smaller record, with no inheritance analysis and no walk of its own body,
// so classes nested further inside it are not recorded.
Dict nested_class(PyObject* stmt, PyObject* name) {
    Dict record;
    record.set(class_key::name, name);
    record.set(class_key::line_number, line_number_of(stmt));
    record.set(class_key::docstring, functions::docstring_of(stmt));
    List bases;
    Ref base_list = get_attr(stmt, attr::bases);
    for (Ref base : as_list(base_list.get())) bases.append_text(base_name(base.get()));
    record.set(class_key::base_classes, bases);
    record.set(class_key::decorators, functions::decorator_names(stmt));
    return record;
}

}  // namespace

// Descends the Attribute chain from the outermost node collecting each attr, renders the innermost
// node, then appends the collected names in reverse. For a.b.C the attrs are C then b and the root
// is Name a, giving a, then a.b, then a.b.C.
std::string base_name(PyObject* expr) {
    std::vector<Ref> attrs;  // the attr of each Attribute down the chain
    NodeChain current(expr, "attribute chain");
    while (node_kind(current.get()) == Kind::Attribute) {
        attrs.push_back(get_attr(current.get(), attr::attr));
        // Converting here checks that each attr is text during the walk, so a bad attr raises
        // before any output is built.
        text_of(attrs.back().get());
        current.advance(get_attr(current.get(), attr::value));
    }
    std::string out;
    if (node_kind(current.get()) == Kind::Name) {
        Ref id = get_attr(current.get(), attr::id);
        out = text_of(id.get());
    } else {
        const std::string kind = node_kind_name(current.get());
        out.append(1, '<').append(kind).append(1, '>');
    }
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) out.append(1, '.').append(text_of(it->get()));
    return out;
}

namespace {

namespace ck = class_key;

// A class record in its key order; its values are all written, but the record never grows.
constexpr std::array<Field, 6> kClassHeadFields = {{
    {&ck::name}, {&ck::line_number}, {&ck::docstring}, {&ck::base_classes}, {&ck::inheritance_analysis},
    {&ck::decorators},
}};
constexpr std::array<Field, 1> kDjangoInfoField = {{{&ck::django_info}}};
constexpr std::array<Field, 9> kClassTailFields = {{
    {&ck::is_django, &fixed::false_}, {&ck::methods}, {&ck::constructor_params}, {&ck::instance_attributes},
    {&ck::class_attributes}, {&ck::type_summary}, {&ck::design_patterns}, {&ck::quality_metrics},
    {&ck::anti_patterns},
}};
constexpr auto kClassFields = join_fields(kClassHeadFields, kClassTailFields);
constexpr auto kDjangoClassFields = join_fields(kClassHeadFields, kDjangoInfoField, kClassTailFields);

}  // namespace

void analyze_class(PyObject* node, Dict& classes) {
    Ref name = get_attr(node, attr::name);
    require_str(name.get());
    Ref line = line_number_of(node);
    Ref docstring = functions::docstring_of(node);
    Ref bases = get_attr(node, attr::bases);
    List base_classes;
    Dict inheritance = inheritance_analysis(bases.get(), base_classes);
    List decorators = functions::decorator_names(node);
    const bool django = detect::is_django_view(node);

    // The layout must be chosen before any value is set because django_info sits in a different
    // position in the two layouts.
    Dict record = django ? shaped<kDjangoClassFields>() : shaped<kClassFields>();
    record.set(class_key::name, name);
    record.set(class_key::line_number, line);
    record.set(class_key::docstring, docstring);
    record.set(class_key::base_classes, base_classes);
    record.set(class_key::inheritance_analysis, inheritance);
    record.set(class_key::decorators, decorators);
    if (django) {
        record.set(class_key::django_info, detect::build_django_info(node));
        // is_django is switched to true only on this path; otherwise it keeps the layout's false
        // default.
        record.set(class_key::is_django, Py_True);
    }

    // analyze_method fills methods, constructor and instance_attributes together. Nested classes
    // are kept apart and merged into class_attributes after the walk, and only when the body holds
    // at least one.
    Dict methods, constructor, instance_attributes, class_attributes, nested;
    Ref body = get_attr(node, attr::body);
    // Only statements directly in the class body are examined; definitions inside if blocks or
    // other compound statements fall to the default case.
    for (Ref stmt : as_list_or_raise(body.get(), "class body")) {
        switch (node_kind(stmt.get())) {
            case Kind::FunctionDef:
            case Kind::AsyncFunctionDef:
                functions::analyze_method(stmt.get(), methods, constructor, instance_attributes);
                break;
            case Kind::Assign:
                record_class_attributes(stmt.get(), class_attributes);
                break;
            case Kind::ClassDef: {
                Ref nested_name = get_attr(stmt.get(), attr::name);
                require_str(nested_name.get());
                nested.set(nested_name.get(), nested_class(stmt.get(), nested_name.get()));
                break;
            }
            default:
                break;
        }
    }
    if (PyDict_GET_SIZE(nested.get()) > 0) class_attributes.set(class_key::nested_classes, nested);

    record.set(class_key::methods, methods);
    record.set(class_key::constructor_params, constructor);
    record.set(class_key::instance_attributes, instance_attributes);
    record.set(class_key::class_attributes, class_attributes);
    // class_type_summary and quality_metrics read the record itself, so they must run after
    // methods and the attribute dictionaries are set.
    record.set(class_key::type_summary, class_type_summary(record.get()));
    record.set(class_key::design_patterns, design_patterns(node));
    record.set(class_key::quality_metrics, quality_metrics(record.get()));
    record.set(class_key::anti_patterns, anti_patterns(node));
    // A later class with the same name replaces the earlier record.
    classes.set(name.get(), record);
}

}  // namespace vyr::classes
