// Pieces shared by the database, job and email detectors: the body walk, the gate that ends
// in a body scan, the positional-parameter reader, and the lists of callee names the records
// carry.
//
// The walk visits the statements of a function body: the value of an Expr or Assign is
// examined, and If, For, While and Try statements have their body and then their orelse
// walked (each only when it is a list). Other statements, and the handlers and finally
// blocks of a Try, are not entered. Attribute reads other than node kinds are tolerant.
#pragma once

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "detectors/data_patterns.hpp"
#include "detectors/detector.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::detect::data {

// One thing the walk met, in walk order.
struct BodyStep {
    enum class Type : unsigned char {
        Call,          // an examined value that is a Call; `name` is the dotted name of its func
        TryHandlers,   // a Try statement with a non-empty handlers list (met before its body)
    };
    Type type;
    bool in_try_orelse;  // reached through the orelse of some enclosing Try
    std::string name;
};

struct BodyWalk {
    std::vector<BodyStep> steps;
    bool hit = false;  // some examined value passed the name test
};

using NameTest = bool (*)(std::string_view);

// Walks `body` (skip policy when it is not a list). While `test` is given and nothing has hit
// yet, each examined Call is tested by the dotted name of its func and each examined
// Attribute by its own dotted name.
BodyWalk walk_body(PyObject* body, NameTest test);

// The walk of one body made once and read by every data detector: its steps, and the values it
// examined (a Call by the index of its step, an Attribute as the node, named only when a test
// needs it), in walk order. A walk that raised keeps the exception, raised again where a
// detector's own walk would have met it.
class SharedWalk {
public:
    struct Examined {
        Ref attribute;           // an examined Attribute, or empty for a Call
        std::size_t step = 0;    // the Call's step
    };
    struct Record {
        std::vector<BodyStep> steps;
        std::vector<Examined> examined;
        Ref error;
    };

    const Record& of(PyObject* body);

private:
    std::optional<Record> record_;
};

// The gate of a stage that ends in a body scan: it fires by its heading (decorators and name)
// or else when some examined value of the body passes `test`. Gives the body's walk when it
// fires, nothing otherwise. The walk is the view's shared one when it has one.
std::optional<BodyWalk> walk_if_fired(const FunctionView& f, bool by_heading, NameTest test);

// Some decorator's name equals one of `equals` or contains one of `contains`.
template <std::size_t N>
bool some_decorator(const FunctionView& f, Names equals, const PatternSet<N>& contains) {
    for (const DecoratorView& d : f.decorators) {
        if (equals_any(d.name, equals) || contains.any_in(d.name)) return true;
    }
    return false;
}

// How a detector reads the `args` object of the function node and its `args` list.
enum class ParamReads : bool {
    Tolerant,  // a failed read leaves no parameters
    Required,  // a failed read raises
};

// Calls visit(param, arg, name) for each positional parameter node (the `args` list of the
// node's `args`) whose `arg` is a str, in order; `name` is the text of `arg`. A value that is
// not a list gives no parameters.
template <class Visit>
void for_each_positional(PyObject* node, ParamReads reads, Visit&& visit) {
    const bool required = reads == ParamReads::Required;
    Ref arguments = required ? get_attr(node, attr::args) : try_attr(node, attr::args);
    if (!arguments) return;
    Ref params = required ? get_attr(arguments.get(), attr::args) : try_attr(arguments.get(), attr::args);
    for (Ref param : as_list(params.get())) {
        Ref arg = try_attr(param.get(), attr::arg);
        if (!arg || !PyUnicode_Check(arg.get())) continue;
        visit(param.get(), arg.get(), text_of(arg.get()));
    }
}

// A callee name on its way into one or more lists: one str, made on first use and shared.
class Callee {
public:
    explicit Callee(std::string_view text) noexcept : text_(text) {}
    void add_to(List& list) {
        if (!str_) str_ = py_text(text_);
        list.append(str_);
    }

private:
    std::string_view text_;
    Ref str_;
};

}  // namespace vyr::detect::data
