// Helpers shared by the web framework detectors: text tests against constexpr tables,
// callee names, the two statement walks the detectors use, readers of decorator argument
// values, the decorator and call tests of the gates, and defaults of record values.
#pragma once

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/build.hpp"
#include "detectors/arguments.hpp"
#include "detectors/detector.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vyr::detect {

// --- text tests (exact and case-sensitive) ----------------------------------------------

using Names = std::span<const std::string_view>;

constexpr bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

constexpr bool equals_any(std::string_view text, Names table) noexcept {
    for (std::string_view row : table)
        if (row == text) return true;
    return false;
}

constexpr bool contains_any(std::string_view text, Names table) noexcept {
    for (std::string_view row : table)
        if (contains(text, row)) return true;
    return false;
}

// The first row that `text` contains, or an empty view.
constexpr std::string_view first_contained(std::string_view text, Names table) noexcept {
    for (std::string_view row : table)
        if (contains(text, row)) return row;
    return {};
}

// A row of a "contains this, gives that" table.
struct Label {
    std::string_view pattern;
    std::string_view label;
};

// The label of the first row whose pattern `text` contains, or an empty view.
constexpr std::string_view label_of(std::string_view text, std::span<const Label> table) noexcept {
    for (const Label& row : table)
        if (contains(text, row.pattern)) return row.label;
    return {};
}

// --- nodes -------------------------------------------------------------------------------

// The dotted name of a call's callee; false when the call has no readable `func`.
inline bool callee_name(PyObject* call, std::string& out) {
    Ref func = try_attr(call, attr::func);
    if (!func) return false;
    out = dotted_name(func.get());
    return true;
}

inline bool is_block_statement(Kind kind) noexcept {
    return kind == Kind::If || kind == Kind::For || kind == Kind::While || kind == Kind::Try;
}

// Visits every statement of `stmts` in source order, entering the `body` and then the
// `orelse` list of If, For, While and Try statements (with blocks, handlers, finally
// blocks and nested definitions are not entered). `visit(stmt, kind)`.
template <class Visit>
void walk_blocks(PyObject* stmts, Visit& visit) {
    RecursionGuard guard;
    for (Ref stmt : as_list(stmts)) {
        const Kind kind = node_kind(stmt.get());
        visit(stmt.get(), kind);
        if (!is_block_statement(kind)) continue;
        Ref body = try_attr(stmt.get(), attr::body);
        walk_blocks(body.get(), visit);
        Ref orelse = try_attr(stmt.get(), attr::orelse);
        walk_blocks(orelse.get(), visit);
    }
}

// Visits every element of `stmts` and, depth first, of the `body`, `orelse`, `finalbody`
// and `handlers` lists of every element, at any depth. `visit(node)`.
template <class Visit>
void walk_nested(PyObject* stmts, Visit& visit) {
    RecursionGuard guard;
    for (Ref stmt : as_list(stmts)) {
        visit(stmt.get());
        for (PyObject* field : {attr::body, attr::orelse, attr::finalbody, attr::handlers}) {
            Ref list = try_attr(stmt.get(), field);
            walk_nested(list.get(), visit);
        }
    }
}

// A "Constant" node, or a node of the legacy string class "Str".
inline bool is_constant_node(PyObject* node, Kind kind) {
    return kind == Kind::Constant || (kind == Kind::Other && node_kind_name(node) == "Str");
}

// --- decorator arguments ------------------------------------------------------------------

// The value of keyword `name` (the last one when a keyword repeats), or null.
inline const ArgValue* keyword_value(const CallArguments& call, std::string_view name) noexcept {
    const ArgValue* found = nullptr;
    for (const auto& [key, value] : call.kwargs)
        if (key == name) found = &value;
    return found;
}

inline const ArgValue* first_argument(const CallArguments& call) noexcept {
    return call.args.empty() ? nullptr : &call.args.front();
}

// A text: string constants only.
inline bool is_text(const ArgValue* value) noexcept {
    return value != nullptr && value->type == ArgValue::Type::String;
}

// Something that names a class or object: a reference or a string constant.
inline bool names_object(const ArgValue& value) noexcept {
    return value.type == ArgValue::Type::String || value.type == ArgValue::Type::Reference;
}

// The arguments of decorator `d`, read on demand (only a few rules need them).
inline CallArguments arguments_of(const DecoratorView& d) {
    return d.is_call ? call_arguments(d.expr) : CallArguments{};
}

// The first argument of decorator `d` as a str when it is a string constant; empty otherwise.
inline Ref first_text_argument(const DecoratorView& d) {
    const CallArguments call = arguments_of(d);
    const ArgValue* first = first_argument(call);
    return is_text(first) ? py_text(first->text) : Ref();
}

// The positional arguments of decorator `d` that name a class or object, as a list of str;
// empty when there is none.
inline Ref object_name_arguments(const DecoratorView& d) {
    const CallArguments call = arguments_of(d);
    List names;
    for (const ArgValue& value : call.args)
        if (names_object(value)) names.append_text(value.text);
    return names.size() > 0 ? names.take() : Ref();
}

// --- gates -----------------------------------------------------------------------------------

// Some decorator's name passes `test(name)`.
template <class Test>
bool any_decorator(const FunctionView& fn, Test test) {
    for (const DecoratorView& d : fn.decorators)
        if (test(std::string_view(d.name))) return true;
    return false;
}

// Some top-level call of the body has a callee name that passes `test(name)`.
template <class Test>
bool any_top_level_call(const FunctionView& fn, Test test) {
    for (const std::string& callee : fn.top_level_calls)
        if (test(std::string_view(callee))) return true;
    return false;
}

// The callee names of the top-level calls on the request object (names holding "request."),
// and, of the other calls, those whose names pass `is_response(name)`; both in body order.
template <class Test>
void request_and_response_calls(const FunctionView& fn, Test is_response, List& requests, List& responses) {
    for (const std::string& callee : fn.top_level_calls) {
        if (contains(callee, "request.")) {
            requests.append_text(callee);
        } else if (is_response(std::string_view(callee))) {
            responses.append_text(callee);
        }
    }
}

// --- record values ---------------------------------------------------------------------------

inline Ref or_none(const Ref& value) { return value ? value : none(); }
inline Ref or_empty_list(const Ref& value) { return value ? value : List().take(); }
inline Ref text_or_none(std::string_view text) { return text.empty() ? none() : py_text(text); }

}  // namespace vyr::detect
