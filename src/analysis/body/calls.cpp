// Call records: the callee's dotted name, the inferred return type, the generic and
// higher-order marks and the one classification key, plus the smells, I/O records and logging
// calls that the classification feeds.
#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "analysis/types/type_strings.hpp"
#include "core/attrs.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vyr::body {
namespace {

using namespace std::string_view_literals;

// Substrings that mark a callee as doing I/O.
constexpr std::array kIoMarkers = {"open"sv, "read"sv, "write"sv};

// Builtin constructors that classify a call as constructing that type.
constexpr std::array kConstructors = {"int"sv, "float"sv, "str"sv, "bool"sv, "list"sv, "dict"sv, "set"sv, "tuple"sv};

// The keys every call record has, in order; the inferred return type is "unknown" unless the
// callee is a builtin constructor.
constexpr std::array<Field, 3> kCallFields = {{
    {&body_key::name}, {&body_key::line_number}, {&body_key::inferred_return_type, &body_text::unknown},
}};

// Cheap first tests for the type-string scans: a generic type holds "[", and every callable
// type the capital "C" of "Callable".
bool may_be_generic(std::string_view n) noexcept { return n.find('[') != std::string_view::npos; }
bool may_be_callable(std::string_view n) noexcept { return n.find('C') != std::string_view::npos; }

// Whether any I/O marker occurs in `n`: one pass that tries a marker only where its first
// letter stands.
bool is_io_name(std::string_view n) noexcept {
    for (std::size_t i = 0; i < n.size(); ++i) {
        for (std::string_view marker : kIoMarkers) {
            if (n[i] == marker[0] && n.substr(i, marker.size()) == marker) return true;
        }
    }
    return false;
}

bool is_constructor_name(std::string_view n) noexcept {
    return std::find(kConstructors.begin(), kConstructors.end(), n) != kConstructors.end();
}

// The inferred type of a call by a bare name: the name itself for the builtin constructors
// ("int" ... "frozenset"), as the interned str, and "unknown" for every other name. The callee
// name is already known here, so the call node's fields are not read a second time.
PyObject* bare_call_type(std::string_view n) noexcept {
    struct Known {
        std::string_view text;
        PyObject* const* object;
    };
    static const std::array<Known, 10> constructors = {{
        {"int", &body_text::int_},
        {"float", &body_text::float_},
        {"str", &body_text::str_},
        {"bool", &body_text::bool_},
        {"list", &body_text::list_comp},
        {"dict", &body_text::dict_comp},
        {"set", &body_text::set_comp},
        {"tuple", &body_text::tuple_},
        {"bytes", &body_text::bytes_},
        {"frozenset", &body_text::frozenset_},
    }};
    for (const Known& k : constructors) {
        if (k.text == n) return *k.object;
    }
    return body_text::unknown;
}

// Writes the callee's dotted name into acc.text: a Name's id, an Attribute chain joined with
// dots, "unknown" for any other root. Returns the root of the chain (the node the walker
// descends into after the record, since walking an Attribute only walks its value). For a bare
// Name, `bare_id` receives its id, which then serves as the record's name as it is.
Ref build_callee_name(PyObject* func, Accumulators& acc, Ref& bare_id) {
    acc.chain.clear();
    NodeChain current(func, "attribute chain");
    Kind kind;
    while ((kind = node_kind(current.get())) == Kind::Attribute) {
        Ref attribute = get_attr(current.get(), attr::attr);
        text_of(attribute.get());
        acc.chain.push_back(std::move(attribute));
        current.advance(get_attr(current.get(), attr::value));
    }
    if (kind == Kind::Name) {
        Ref id = get_attr(current.get(), attr::id);
        acc.text.assign(text_of(id.get()));
        if (acc.chain.empty() && PyUnicode_CheckExact(id.get())) bare_id = std::move(id);
    } else {
        acc.text.assign("unknown");
    }
    for (auto it = acc.chain.rbegin(); it != acc.chain.rend(); ++it) {
        acc.text.push_back('.');
        acc.text.append(text_of(it->get()));
    }
    acc.chain.clear();
    return current.take();
}

// Sets the one classification key of the record and the accumulators it feeds.
void classify(std::string_view n, PyObject* name, Dict& record, const Ref& line, Accumulators& acc) {
    if (n == "eval") {
        acc.has_eval = true;
    } else if (n == "exec") {
        acc.has_exec = true;
    } else if (n == "isinstance") {
        acc.isinstance_count += 1;
        record.set(body_key::is_type_check, Py_True);
    } else if (n.starts_with("subprocess.")) {
        acc.has_subprocess = true;
        record.set(body_key::is_subprocess, Py_True);
    } else if (n.starts_with("logging.")) {
        record.set(body_key::is_logging, Py_True);
        acc.logging_calls.append(record);
    } else if (n.starts_with("typing.cast")) {
        acc.typing_cast_count += 1;
        record.set(body_key::is_type_cast, Py_True);
    } else if (n == acc.function_name) {
        acc.has_recursion = true;
        record.set(body_key::is_recursive, Py_True);
    } else if (is_io_name(n)) {
        Dict io;
        io.set(body_key::operation, name);
        io.set(body_key::line_number, line);
        acc.io_operations.append(io);
        record.set(body_key::is_io_operation, Py_True);
    } else if (is_constructor_name(n)) {
        record.set(body_key::is_type_constructor, Py_True);
        record.set(body_key::constructs_type, name);
    }
}

// Builds, classifies and appends the record of a call with callee `func`; returns the root of
// the callee's chain. Kept out of walk_call, so that the frames of a chain of calls hold none
// of the record's temporaries.
[[gnu::noinline]] Ref record_call(PyObject* call, PyObject* func, Accumulators& acc) {
    Ref bare_id;
    Ref root = build_callee_name(func, acc, bare_id);
    const std::string_view n = acc.text;
    Ref name = bare_id ? std::move(bare_id) : shared_text(n);
    Ref line = line_number_of(call);

    Dict record = shaped<kCallFields>();
    record.set(body_key::name, name);
    record.set(body_key::line_number, line);
    // Only a bare name can name a constructor: any other callee is "unknown".
    if (root.get() == func && node_kind(root.get()) == Kind::Name) {
        PyObject* type = bare_call_type(n);
        if (type != body_text::unknown) record.set(body_key::inferred_return_type, type);
    }
    if (may_be_generic(n) && types::is_generic_type(n)) record.set(body_key::is_generic_call, Py_True);
    if (may_be_callable(n) && types::is_callable_type(n)) record.set(body_key::is_higher_order, Py_True);
    classify(n, name.get(), record, line, acc);
    acc.function_calls.append(record);
    return root;
}

}  // namespace

void walk_call(PyObject* call, Accumulators& acc) {
    RecursionGuard guard;
    if (Ref func = try_attr(call, attr::func)) {
        // The callee: walking an Attribute walks its value, so only the chain's root remains.
        Ref root = record_call(call, func.get(), acc);
        func = Ref();
        walk_expression(root.get(), acc);
    }
    Ref args = try_attr(call, attr::args);
    for (Ref arg : as_list(args.get())) walk_expression(arg.get(), acc);
    Ref keywords = try_attr(call, attr::keywords);
    for (Ref keyword : as_list(keywords.get())) {
        Ref value = try_attr(keyword.get(), attr::value);
        if (value) walk_expression(value.get(), acc);
    }
}

}  // namespace vyr::body
