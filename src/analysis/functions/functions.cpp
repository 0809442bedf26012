/*
 * Builds the function and method records of the module document. Each analysis first reads every
 * part: the head, decorators, parameters, return annotation and body analysis. For functions it
 * also reads the docstring parity, type summary and detector stages. Only then does it take a
 * template record whose keys already sit in final order with the common values, and it overwrites
 * just what differs. The template is chosen by return shape. Function records with no fired stage
 * come from a cached copy whose stage flags are already false. An `__init__` method also fills the
 * class's constructor parameters and instance attributes.
 */
#include "analysis/functions/functions.hpp"

#include "analysis/body/body.hpp"
#include "analysis/body/body_keys.hpp"
#include "analysis/functions/decorators.hpp"
#include "analysis/functions/docstring_parity.hpp"
#include "analysis/functions/function_keys.hpp"
#include "analysis/functions/parameters.hpp"
#include "analysis/functions/record_parts.hpp"
#include "analysis/functions/stages.hpp"
#include "analysis/functions/type_summary.hpp"
#include "analysis/types/inference.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <array>
#include <cstdint>
#include <string>

// This is the counterpart of VYR_DEFINE_NAMES in function_keys.hpp for the function_key names.
VYR_REGISTER_NAMES(function_key)

namespace vyr::functions {
namespace {

namespace fk = function_key;
namespace bk = body_key;

// Passed to write_shape_tests so that the return annotation's shape tests land under the
// return_-prefixed keys.
constexpr types::ShapeKeys kReturnShapeKeys = {&fk::return_is_generic, &fk::return_is_union, &fk::return_is_literal,
                                        &fk::return_is_protocol, &fk::return_is_callable};

// --- record shapes ---------------------------------------------------------------------------
//
// A record is a copy of a template holding all its keys in their final order with the values
// most functions have, so that only the values that differ are written. Which keys a record
// has depends on its return annotation (none; one; an Optional one, which adds its base type)
// and, for a function record, on whether a detector stage fired (the flags of a record where
// none did are all false and sit in the template; otherwise the stages write their keys).

enum class ReturnShape : std::uint8_t { None, Plain, Optional };

// A field with no value is a placeholder that is always written later. is_async defaults to false,
// so write_head writes only a true value.
constexpr std::array<Field, 4> kHeadFields = {{
    {&fk::name}, {&fk::line_number}, {&fk::docstring}, {&fk::is_async, &fixed::false_},
}};
constexpr std::array<Field, 2> kFunctionListFields = {{{&fk::decorators}, {&fk::parameters}}};
// method_type defaults to the interned "instance" string as a value, and analyze_method overwrites
// it only for static and class methods.
constexpr std::array<Field, 4> kMethodListFields = {{
    {&fk::decorators}, {&fk::method_type, &fk::instance}, {&fk::is_property, &fixed::false_}, {&fk::parameters},
}};
constexpr std::array<Field, 3> kReturnHeadFields = {{
    {&fk::return_type}, {&fk::return_type_analysis}, {&fk::return_is_optional, &fixed::false_},
}};
// The Optional shape sets return_is_optional to true in the template and adds return_base_type.
constexpr std::array<Field, 4> kOptionalReturnHeadFields = {{
    {&fk::return_type}, {&fk::return_type_analysis}, {&fk::return_is_optional, &fixed::true_},
    {&fk::return_base_type},
}};
constexpr std::array<Field, 5> kReturnShapeFields = {{
    {&fk::return_is_generic, &fixed::false_}, {&fk::return_is_union, &fixed::false_},
    {&fk::return_is_literal, &fixed::false_}, {&fk::return_is_protocol, &fixed::false_},
    {&fk::return_is_callable, &fixed::false_},
}};
constexpr std::array<Field, 1> kAsyncGeneratorField = {{{&fk::is_async_generator, &fixed::false_}}};
constexpr std::array<Field, 2> kSummaryFields = {{{&fk::docstring_parity}, {&fk::type_summary}}};
constexpr std::array<Field, 0> kNoFields = {};

// There are three compile-time key layouts per record kind. `none` omits every return key, and
// `optional` differs from `plain` only in its return head.
template <const auto& Lists, const auto& Tail>
struct RecordFields {
    static constexpr auto none = join_fields(kHeadFields, Lists, Tail);
    static constexpr auto plain = join_fields(kHeadFields, Lists, kReturnHeadFields, kReturnShapeFields, Tail);
    static constexpr auto optional =
        join_fields(kHeadFields, Lists, kOptionalReturnHeadFields, kReturnShapeFields, Tail);
};

// is_async_generator sits between the body keys up to yield and those after it. Function records
// end with parity and type summary. Method records end with the body keys alone.
constexpr auto kFunctionTail = join_fields(body::kFieldsToYield, kAsyncGeneratorField, body::kFieldsAfterYield,
                                           kSummaryFields);
using FunctionFields = RecordFields<kFunctionListFields, kFunctionTail>;
using MethodFields = RecordFields<kMethodListFields, body::kBodyFields>;

template <class Fields>
Dict shaped_record(ReturnShape shape) {
    switch (shape) {
        case ReturnShape::Plain: return shaped<Fields::plain>();
        case ReturnShape::Optional: return shaped<Fields::optional>();
        // This also covers ReturnShape::None.
        default: return shaped<Fields::none>();
    }
}

// A function record where no stage fired: the flags are part of the template, all false.
Dict shaped_idle_function_record(ReturnShape shape) {
    // One cached template per ReturnShape, indexed by its value 0 to 2. Each is built on first use
    // and kept for the life of the process, and every call returns a fresh shallow PyDict_Copy
    // whose top-level keys the caller overwrites.
    static PyObject* templates[3] = {};
    PyObject*& slot = templates[static_cast<std::size_t>(shape)];
    if (slot == nullptr) {
        Dict shape_dict = shaped_record<FunctionFields>(shape);
        write_idle_flags(detector_stages(), shape_dict);
        // Ownership of the built dictionary moves into the static slot.
        slot = shape_dict.take().release();
    }
    return Dict(Ref::checked(PyDict_Copy(slot)));
}

// --- record parts ----------------------------------------------------------------------------

struct Head {
    Ref name_obj;  // exact str, also the key in the parent dictionary
    std::string_view name;
    Ref line_number;
    Ref docstring;
    bool is_async = false;
};

// name, line_number, docstring, is_async: the first keys of both record kinds.
Head read_head(PyObject* node) {
    Head head;
    Ref name = get_attr(node, attr::name);
    // The name is converted to an exact str, which later serves as the key in the parent
    // dictionary.
    head.name_obj = exact_text(name.get());
    head.name = text_of(head.name_obj.get());
    head.line_number = line_number_of(node);
    head.docstring = docstring_of(node);
    // Only an AsyncFunctionDef node is async, and a ClassDef or FunctionDef node is not.
    head.is_async = node_kind(node) == Kind::AsyncFunctionDef;
    return head;
}

void write_head(const Head& head, Dict& record) {
    record.set(fk::name, head.name_obj);
    record.set(fk::line_number, head.line_number);
    record.set(fk::docstring, head.docstring);
    // The template already holds false, so only true needs writing.
    if (head.is_async) record.set(fk::is_async, Py_True);
}

// The return annotation's keys.
struct Return {
    ReturnShape shape = ReturnShape::None;
    std::string type;
    types::TypeFacts facts;
    Ref analysis;  // the return type analysis (empty without an annotation)
};

Return read_return(PyObject* node) {
    Return r;
    Ref returns = get_attr(node, attr::returns);
    // With no annotation, shape stays None, type is empty and analysis is an empty Ref.
    if (returns.is_none()) return r;
    r.type = types::annotation_text(returns.get());
    r.facts = types::type_facts_of(r.type);
    r.analysis = types::analyze_type(r.type, r.facts).take();
    // The facts decide the template: an annotation they judge optional selects the layout that
    // carries return_base_type.
    r.shape = r.facts.optional ? ReturnShape::Optional : ReturnShape::Plain;
    return r;
}

void write_return(const Return& r, Dict& record) {
    // A None shape's template has no return keys, so nothing is written.
    if (r.shape == ReturnShape::None) return;
    record.set(fk::return_type, types::type_text(r.type));
    record.set(fk::return_type_analysis, r.analysis);
    if (r.shape == ReturnShape::Optional) record.set_text(fk::return_base_type, types::base_type_of(r.type));
    types::write_shape_tests(record, r.facts, kReturnShapeKeys);
}

// An attribute record for each `self.NAME = value` directly in __init__'s body.
void record_instance_attributes(PyObject* node, Dict& instance_attributes) {
    Ref body = get_attr(node, attr::body);
    for (Ref stmt : as_list(body.get())) {
        // Only plain Assign statements directly in the body count. Annotated or augmented
        // assignments and assignments inside nested blocks are skipped.
        if (node_kind(stmt.get()) != Kind::Assign) continue;
        Ref targets = get_attr(stmt.get(), attr::targets);
        Ref value;
        // Every target is checked, so `self.a = self.b = 0` gives two records that share the value
        // 0.
        for (Ref target : as_list(targets.get())) {
            if (node_kind(target.get()) != Kind::Attribute) continue;
            Ref owner = get_attr(target.get(), attr::value);
            if (node_kind(owner.get()) != Kind::Name) continue;
            Ref id = get_attr(owner.get(), attr::id);
            if (text_of(id.get()) != "self") continue;
            Ref attribute = get_attr(target.get(), attr::attr);
            Ref attribute_name = exact_text(attribute.get());
            // The value is fetched once per statement, and only after a `self.` target is found.
            if (!value) value = get_attr(stmt.get(), attr::value);
            // Keyed by attribute name, so a later `self.x = ...` in `__init__` replaces the
            // earlier record.
            instance_attributes.set(attribute_name.get(),
                                    attribute_record(attribute_name.get(), value.get(), stmt.get()).get());
        }
    }
}

}  // namespace

// Every part is read and computed in the order of the record's keys; the record itself is
// built from its template at the end.
void analyze_function(PyObject* node, Dict& functions) {
    // The parameters dictionary feeds both the parity and the type summary, and the body analysis
    // supplies the explicit return and exceptions that parity compares.
    const Head head = read_head(node);
    List decorators = decorator_entries(node);
    Dict parameters = analyze_parameters(node);
    const Return returns = read_return(node);
    const body::BodyAnalysis body(node, head.name);
    Dict parity = docstring_parity(head.docstring.get(), parameters.get(), body.has_explicit_return(), body.exceptions());
    Dict summary = type_summary(returns.analysis.get(), parameters.get());
    const StageResults stages = detect_stages(detector_stages(), node, head.name, head.is_async);

    // With no fired stage, the cached template already holds every stage flag as false. Otherwise
    // the plain template is used, and write_stages adds the stage keys.
    Dict record = stages.any_fired ? shaped_record<FunctionFields>(returns.shape)
                                   : shaped_idle_function_record(returns.shape);
    write_head(head, record);
    record.set(fk::decorators, decorators.get());
    record.set(fk::parameters, parameters);
    write_return(returns, record);
    body.write_into(record);
    // Only an `async def` whose body yields is an async generator.
    if (head.is_async && body.has_yield()) record.set(fk::is_async_generator, Py_True);
    record.set(fk::docstring_parity, parity);
    record.set(fk::type_summary, summary);
    if (stages.any_fired) write_stages(stages, record);
    // A later function of the same name replaces the earlier record.
    functions.set(head.name_obj.get(), record.get());
}

void analyze_method(PyObject* node, Dict& methods, Dict& constructor_params, Dict& instance_attributes) {
    const Head head = read_head(node);
    PyObject* method_type = fk::instance;
    bool is_property = false;
    // Method decorators are kept as bare names, not entries. When several match, the last one wins
    // for method_type: `@staticmethod` then `@classmethod` gives "class". is_property is set
    // independently.
    List decorators = decorator_names(node, [&](std::string_view name) {
        if (name == "staticmethod") method_type = fk::static_;
        else if (name == "classmethod") method_type = fk::class_;
        else if (name == "property") is_property = true;
    });
    Dict parameters = method_parameters(node);
    const Return returns = read_return(node);
    // If the class has more than one `__init__`, the later one replaces the constructor
    // parameters, and its attributes are merged over the earlier ones.
    if (head.name == "__init__") {
        constructor_params.set(fk::parameters, parameters);
        record_instance_attributes(node, instance_attributes);
    }
    const body::BodyAnalysis body(node, head.name);

    Dict record = shaped_record<MethodFields>(returns.shape);
    write_head(head, record);
    record.set(fk::decorators, decorators.get());
    // This compares pointers to the interned keys, so only the static and class cases write
    // anything.
    if (method_type != fk::instance) record.set(fk::method_type, method_type);
    if (is_property) record.set(fk::is_property, Py_True);
    record.set(fk::parameters, parameters);
    write_return(returns, record);
    body.write_into(record);
    // Methods are keyed by name, so a redefinition replaces the earlier record.
    methods.set(head.name_obj.get(), record.get());
}

}  // namespace vyr::functions
