// The statement walker: visits the statements of a function body, recursing through compound
// statements (never into nested function or class definitions), and records control flow,
// exception handling, returns, loops, pattern matching, assignments, context managers and the
// statement count. Expressions at fixed places go to the expression walker.
#include "analysis/body/accumulators.hpp"
#include "analysis/body/body_keys.hpp"
#include "core/attrs.hpp"

#include <algorithm>

namespace vyr::body {
namespace {

// Sets `key` to True the first time only and then raises `written`, so a function with many `if`
// statements still writes one entry and later calls skip the dict. Each key needs its own flag in
// the accumulators, because sharing a flag would suppress the other key.
inline void write_once(Dict& dict, bool& written, PyObject* key) {
    if (written) return;
    dict.set(key, Py_True);
    written = true;
}

// Enters one nesting level for `list` (a list field of a compound statement). Anything that
// is not a list is skipped and enters no level; an empty list still enters one.
void walk_nested(PyObject* list, Accumulators& acc) {
    if (list == nullptr || !PyList_Check(list)) return;
    // The level is raised before the maximum is taken, so a top-level `if` body counts as depth 1
    // and an `if` inside a `for` body as depth 2.
    ++acc.depth;
    acc.max_nesting = std::max(acc.max_nesting, acc.depth);
    walk_statements(list, acc);
    // Restoring the depth lets sibling blocks, such as a loop body and its else block, both be
    // measured from the same parent level.
    --acc.depth;
}

// An else or finally that is absent is an empty list, so only a non-empty list means the construct
// is present.
bool is_non_empty_list(PyObject* obj) noexcept { return obj != nullptr && PyList_Check(obj) && PyList_GET_SIZE(obj) > 0; }

// "prefix" + text of `name` as a new str, built in the shared scratch buffer.
Ref prefixed(Accumulators& acc, std::string_view prefix, PyObject* name) {
    // The scratch buffer is reused by every call, so its contents are turned into a new str before
    // returning, and the next call may overwrite it.
    const std::string_view text = text_of(name);
    acc.text.assign(prefix);
    acc.text.append(text);
    return py_text(acc.text);
}

void walk_optional_expression(PyObject* node, PyObject* field, Accumulators& acc) {
    // A missing field gives an empty Ref and an absent optional value gives None; both are
    // skipped, so `return` and `x: int` without a value walk nothing.
    Ref value = try_attr(node, field);
    if (value && !value.is_none()) walk_expression(value.get(), acc);
}

// --- assignment targets --------------------------------------------------------------------

void record_target(PyObject* target, Accumulators& acc) {
    RecursionGuard guard;
    switch (node_kind(target)) {
        case Kind::Name: {
            Ref id = get_attr(target, attr::id);
            text_of(id.get());
            // A plain name is stored as assigned in local_variables; assigning the same name again
            // overwrites the same key, so each name appears once.
            acc.local_variables.set(id.get(), body_text::assigned);
            return;
        }
        case Kind::Attribute: {
            Ref owner = get_attr(target, attr::value);
            // Only targets of the form `self.x` produce a record, with the attribute name and
            // line; each assignment appends, so `self.x` assigned twice gives two records. An
            // attribute on any other plain name records nothing and needs no yield search.
            if (node_kind(owner.get()) == Kind::Name) {
                Ref id = get_attr(owner.get(), attr::id);
                if (text_of(id.get()) == "self") {
                    Ref attribute = get_attr(target, attr::attr);
                    text_of(attribute.get());
                    Dict record;
                    record.set(body_key::attribute, attribute);
                    record.set(body_key::line_number, line_number_of(target));
                    acc.self_mutations.append(record);
                }
                return;
            }
            // An owner that is not a plain name, as in `f().x = 1`, is evaluated, so it is
            // searched for a yield instead of being recorded.
            note_yields(owner.get(), acc);
            return;
        }
        case Kind::Tuple:
        case Kind::List: {
            Ref elts = get_attr(target, attr::elts);
            // Unpacking recurses, so `a, (b, self.c) = ...` records `a` and `b` as locals and `c`
            // as a self mutation.
            for (Ref item : as_list(elts.get())) record_target(item.get(), acc);
            return;
        }
        default:  // Subscript, Starred: not recorded
            // In a subscript such as `d[(yield)] = v`, the object and the key are evaluated, so
            // the whole target is searched.
            note_yields(target, acc);
            return;
    }
}

// --- compound statements -------------------------------------------------------------------

[[gnu::noinline]] void walk_try(PyObject* stmt, Accumulators& acc) {
    // The try statement adds 1 and each handler adds 1 more (below), so a try with two except
    // clauses raises cyclomatic by 3.
    acc.cyclomatic += 1;
    Ref orelse = get_attr(stmt, attr::orelse);
    Ref finalbody = get_attr(stmt, attr::finalbody);
    Ref handlers = get_attr(stmt, attr::handlers);
    if (is_non_empty_list(orelse.get())) write_once(acc.exceptions, acc.wrote_try_else, body_key::has_try_else);
    if (is_non_empty_list(finalbody.get())) write_once(acc.exceptions, acc.wrote_finally, body_key::has_finally);
    for (Ref handler : as_list(handlers.get())) {
        Ref type = get_attr(handler.get(), attr::type);
        // A bare `except:` only sets catches_all; it writes no catches_ or binds_ key, even if it
        // names a variable.
        if (type.is_none()) {
            write_once(acc.exceptions, acc.wrote_catches_all, body_key::catches_all);
            continue;
        }
        // context_name reduces `except pkg.Error` to "Error" and `except make_error()` to
        // "make_error"; a tuple of types gives the Unknown text.
        Ref caught = context_name(type.get());
        acc.exceptions.set(prefixed(acc, "catches_", caught.get()).get(), Py_True);
        Ref name = get_attr(handler.get(), attr::name);
        // For `except ValueError as e`, this writes binds_e with the caught name as its value; a
        // later handler binding the same name overwrites it.
        if (!name.is_none()) acc.exceptions.set(prefixed(acc, "binds_", name.get()).get(), caught.get());
        // The exception expression is not walked, so it is only searched for a yield.
        note_yields(type.get(), acc);
    }

    Ref body = get_attr(stmt, attr::body);
    // The try body is walked after the handler records are written, and each handler body is then
    // walked as its own nesting level at the same depth as the body.
    walk_nested(body.get(), acc);
    // The handler count is added to cyclomatic only for a real list, because the size macro must
    // not be applied to anything else.
    if (PyList_Check(handlers.get())) {
        acc.cyclomatic += PyList_GET_SIZE(handlers.get());
        for (Ref handler : as_list(handlers.get())) {
            Ref handler_body = get_attr(handler.get(), attr::body);
            walk_nested(handler_body.get(), acc);
        }
    }
    // The else and finally blocks are not walked; only a yield in them is looked for.
    note_yields(orelse.get(), acc);
    note_yields(finalbody.get(), acc);
}

[[gnu::noinline]] void walk_raise(PyObject* stmt, Accumulators& acc) {
    // A bare `raise` sets has_reraise; `raise ValueError("bad")` passes through the call to its
    // function and writes raises_ValueError.
    Ref exc = get_attr(stmt, attr::exc);
    if (exc.is_none()) {
        write_once(acc.exceptions, acc.wrote_reraise, body_key::has_reraise);
    } else {
        Ref raised = context_name(exc.get());
        acc.exceptions.set(prefixed(acc, "raises_", raised.get()).get(), Py_True);
    }
    Ref cause = get_attr(stmt, attr::cause);
    // `raise E from err` also sets has_chained_exception and writes chains_from_err.
    if (!cause.is_none()) {
        write_once(acc.exceptions, acc.wrote_chained, body_key::has_chained_exception);
        Ref source = context_name(cause.get());
        acc.exceptions.set(prefixed(acc, "chains_from_", source.get()).get(), Py_True);
    }
    // Neither expression is walked; both are only searched for a yield. A bare raise gives None,
    // which the search treats as a leaf holding no yield.
    note_yields(exc.get(), acc);
    note_yields(cause.get(), acc);
}

// If and While: the test is walked only when the body is a list.
void walk_test_and_body(PyObject* stmt, Accumulators& acc) {
    Ref body = get_attr(stmt, attr::body);
    Ref test = try_attr(stmt, attr::test);
    // When the body is not a list, nothing is walked and the test is only searched for a yield.
    if (PyList_Check(body.get())) {
        if (test) walk_expression(test.get(), acc);
        walk_nested(body.get(), acc);
    } else {
        note_yields(test.get(), acc);
    }
}

// An `elif` is an If nested in the orelse list, so `if a: ... elif b: ... else: ...` adds 2 to
// cyclomatic and reaches depth 2 although it looks flat.
[[gnu::noinline]] void walk_if(PyObject* stmt, Accumulators& acc) {
    write_once(acc.control_flow, acc.wrote_has_if, body_key::has_if);
    acc.cyclomatic += 1;
    walk_test_and_body(stmt, acc);
    Ref orelse = get_attr(stmt, attr::orelse);
    // The else block of an if is walked without a check for emptiness, and it enters a nesting
    // level even when it is empty.
    walk_nested(orelse.get(), acc);
}

// The else block of a loop adds nothing to cyclomatic; it only sets has_for_else and is walked one
// level down, like the body.
[[gnu::noinline]] void walk_for(PyObject* stmt, Accumulators& acc) {
    write_once(acc.control_flow, acc.wrote_has_for, body_key::has_for);
    acc.cyclomatic += 1;
    Ref body = get_attr(stmt, attr::body);
    walk_nested(body.get(), acc);
    Ref orelse = get_attr(stmt, attr::orelse);
    if (is_non_empty_list(orelse.get())) {
        acc.has_for_else = true;
        walk_nested(orelse.get(), acc);
    }
    // The loop target and iterable are not walked, only searched for a yield; once a yield has
    // been seen, even the attribute lookups are skipped.
    if (!acc.has_yield) {
        note_yields(try_attr(stmt, attr::target).get(), acc);
        note_yields(try_attr(stmt, attr::iter).get(), acc);
    }
}

// This follows walk_if for the test and body, but an empty else block is neither walked nor
// flagged.
[[gnu::noinline]] void walk_while(PyObject* stmt, Accumulators& acc) {
    write_once(acc.control_flow, acc.wrote_has_while, body_key::has_while);
    acc.cyclomatic += 1;
    walk_test_and_body(stmt, acc);
    Ref orelse = get_attr(stmt, attr::orelse);
    if (is_non_empty_list(orelse.get())) {
        acc.has_while_else = true;
        walk_nested(orelse.get(), acc);
    }
}

// Unlike For, this sets no has_for flag and does not walk the else block; the else block is only
// searched for a yield along with the target and iterable.
[[gnu::noinline]] void walk_async_for(PyObject* stmt, Accumulators& acc) {
    acc.has_async_for = true;
    acc.cyclomatic += 1;
    Ref body = try_attr(stmt, attr::body);
    walk_nested(body.get(), acc);
    if (!acc.has_yield) {
        note_yields(try_attr(stmt, attr::target).get(), acc);
        note_yields(try_attr(stmt, attr::iter).get(), acc);
        note_yields(try_attr(stmt, attr::orelse).get(), acc);
    }
}

// Looks for a yield in a with-item, whose context expression may have been read already.
void note_item_yields(PyObject* item, PyObject* context_expr, Accumulators& acc) {
    // Once a yield is known, the item's fields are not even read.
    if (acc.has_yield) return;
    // walk_with passes the context expression it has already read, while walk_async_with passes
    // null, so the expression is read here.
    note_yields(context_expr != nullptr ? context_expr : try_attr(item, attr::context_expr).get(), acc);
    note_yields(try_attr(item, attr::optional_vars).get(), acc);
}

[[gnu::noinline]] void walk_with(PyObject* stmt, Accumulators& acc) {
    // Each item gets one record with its context name and the with statement's line. `with open(p)
    // as f, lock:` gives records "open" and "lock" on the same line.
    Ref items = get_attr(stmt, attr::items);
    Ref line;
    for (Ref item : as_list(items.get())) {
        Ref expr = get_attr(item.get(), attr::context_expr);
        // The line number is read once, at the first item; a with statement without items reads
        // none.
        if (!line) line = line_number_of(stmt);
        Dict record;
        record.set(body_key::type, context_name(expr.get()));
        record.set(body_key::line_number, line);
        acc.context_managers.append(record);
        note_item_yields(item.get(), expr.get(), acc);  // the items are not walked
    }
    // A with statement adds 1 to cyclomatic however many items it has.
    acc.cyclomatic += 1;
    Ref body = get_attr(stmt, attr::body);
    walk_nested(body.get(), acc);
}

[[gnu::noinline]] void walk_async_with(PyObject* stmt, Accumulators& acc) {
    // No context-manager records are made here; the body is walked first, and the items are
    // searched only if no yield has been found by then.
    acc.has_async_with = true;
    acc.cyclomatic += 1;
    Ref body = try_attr(stmt, attr::body);
    walk_nested(body.get(), acc);
    if (acc.has_yield) return;
    Ref items = try_attr(stmt, attr::items);
    for (Ref item : as_list(items.get())) note_item_yields(item.get(), nullptr, acc);
}

[[gnu::noinline]] void walk_return(PyObject* stmt, Accumulators& acc) {
    // Every return is counted, and it also falls into exactly one of the two value counters:
    // `return` and `return None` count as without a value, while `return 0` and `return x` count
    // as with a value.
    acc.num_returns += 1;
    Ref value = get_attr(stmt, attr::value);
    if (value.is_none()) {
        acc.num_returns_without_value += 1;
        return;
    }
    const Kind kind = node_kind(value.get());
    // A constant return value is checked for a large literal and is not passed to the expression
    // walker; any other value is walked.
    if (kind == Kind::Constant) {
        // The constant's own value decides the count and feeds the large-literal check, so it
        // is read once for both.
        Ref constant = try_attr(value.get(), attr::value);
        if (constant.is_none())
            acc.num_returns_without_value += 1;
        else
            acc.num_returns_with_value += 1;
        check_large_literal(value.get(), constant.get(), acc);
        return;
    }
    // The older NameConstant kind: None counts as a return without a value.
    if (kind == Kind::Other && node_kind_name(value.get()) == "NameConstant" &&
        try_attr(value.get(), attr::value).is_none())
        acc.num_returns_without_value += 1;
    else
        acc.num_returns_with_value += 1;
    walk_expression(value.get(), acc);
}

[[gnu::noinline]] void walk_match(PyObject* stmt, Accumulators& acc) {
    // The match adds 1 and each case adds 1, so a match with three cases raises cyclomatic by 4.
    // If the cases field is missing or not a list, only the 1 is added.
    acc.match_count += 1;
    acc.has_match = true;
    acc.cyclomatic += 1;
    walk_optional_expression(stmt, attr::subject, acc);
    Ref cases = try_attr(stmt, attr::cases);
    if (!cases || !PyList_Check(cases.get())) return;
    acc.cyclomatic += PyList_GET_SIZE(cases.get());
    for (Ref match_case : as_list(cases.get())) {
        Ref body = try_attr(match_case.get(), attr::body);
        // Case patterns are neither walked nor searched; only each case body is walked and its
        // guard searched.
        walk_nested(body.get(), acc);
        if (!acc.has_yield) note_yields(try_attr(match_case.get(), attr::guard).get(), acc);
    }
}

// Global and Nonlocal: every name becomes "<prefix>name" = value in local_variables.
[[gnu::noinline]] void declare_names(PyObject* stmt, std::string_view prefix, PyObject* value, Accumulators& acc) {
    Ref names = try_attr(stmt, attr::names);
    for (Ref name : as_list(names.get())) {
        // Entries that are not str are skipped. `global counter` becomes the key "global_counter",
        // which cannot collide with the plain local "counter".
        if (!PyUnicode_Check(name.get())) continue;
        acc.local_variables.set(prefixed(acc, prefix, name.get()).get(), value);
    }
}

[[gnu::noinline]] void walk_assign(PyObject* stmt, Accumulators& acc) {
    Ref targets = try_attr(stmt, attr::targets);
    // Every target of a chained assignment such as `x = y = f()` is recorded before the value is
    // walked.
    for (Ref target : as_list(targets.get())) record_target(target.get(), acc);
    walk_optional_expression(stmt, attr::value, acc);
}

[[gnu::noinline]] void walk_ann_assign(PyObject* stmt, Accumulators& acc) {
    Ref target = try_attr(stmt, attr::target);
    if (target) record_target(target.get(), acc);
    walk_optional_expression(stmt, attr::value, acc);
    // The annotation is never walked, only searched for a yield.
    if (!acc.has_yield) note_yields(try_attr(stmt, attr::annotation).get(), acc);
}

[[gnu::noinline]] void walk_aug_assign(PyObject* stmt, Accumulators& acc) {
    Ref target = try_attr(stmt, attr::target);
    // `x += 1` records `x` as assigned and `self.n += 1` records a self mutation, exactly as a
    // plain assignment would.
    if (target) record_target(target.get(), acc);
    walk_optional_expression(stmt, attr::value, acc);
}

[[gnu::noinline]] void walk_assert(PyObject* stmt, Accumulators& acc) {
    // The test is walked, but the message is only searched for a yield.
    acc.assert_count += 1;
    walk_optional_expression(stmt, attr::test, acc);
    if (!acc.has_yield) note_yields(try_attr(stmt, attr::msg).get(), acc);
}

void walk_statement(PyObject* stmt, Accumulators& acc) {
    RecursionGuard guard;
    // Every statement visited adds one, compound ones included. `if a:` with two assignments in
    // its body gives a sloc of 3.
    acc.sloc += 1;
    switch (node_kind(stmt)) {
        case Kind::Expr: {
            Ref value = get_attr(stmt, attr::value);
            // A bare expression statement such as a call or a yield is handed whole to the
            // expression walker.
            walk_expression(value.get(), acc);  // a Yield or YieldFrom sets has_yield there
            return;
        }
        case Kind::Assign: return walk_assign(stmt, acc);
        case Kind::Return: return walk_return(stmt, acc);
        case Kind::If: return walk_if(stmt, acc);
        case Kind::AugAssign: return walk_aug_assign(stmt, acc);
        case Kind::AnnAssign: return walk_ann_assign(stmt, acc);
        case Kind::For: return walk_for(stmt, acc);
        case Kind::While: return walk_while(stmt, acc);
        case Kind::Try: return walk_try(stmt, acc);
        case Kind::Raise: return walk_raise(stmt, acc);
        case Kind::With: return walk_with(stmt, acc);
        case Kind::AsyncFor: return walk_async_for(stmt, acc);
        case Kind::AsyncWith: return walk_async_with(stmt, acc);
        case Kind::Match: return walk_match(stmt, acc);
        case Kind::Assert: return walk_assert(stmt, acc);
        // break and continue only set flags; they do not count toward cyclomatic.
        case Kind::Break: acc.has_break = true; return;
        case Kind::Continue: acc.has_continue = true; return;
        case Kind::Global:
            acc.has_global = true;
            return declare_names(stmt, "global_", body_text::global, acc);
        case Kind::Nonlocal:
            acc.has_nonlocal = true;
            return declare_names(stmt, "nonlocal_", body_text::nonlocal, acc);
        // These add only to sloc.
        case Kind::Pass:
        case Kind::Import:
        case Kind::ImportFrom:
            return;
        default:
            // Nested definitions, del, except* blocks and newer statement kinds count toward
            // sloc only; a yield they evaluate in this function still makes it a generator.
            note_yields(stmt, acc);
            return;
    }
}

}  // namespace

void walk_statements(PyObject* statements, Accumulators& acc) {
    // Runs at whatever depth the caller has set; walk_nested raises it around each nested block.
    for (Ref stmt : as_list(statements)) walk_statement(stmt.get(), acc);
}

Ref context_name(PyObject* expr) {
    // The loop follows only the callee of each call: `a.b.c()` gives "c", `make()()` gives "make",
    // and a subscript, lambda or literal gives the shared Unknown text.
    NodeChain current(expr, "call chain");
    for (;;) {
        switch (node_kind(current.get())) {
            case Kind::Name: {
                Ref id = get_attr(current.get(), attr::id);
                text_of(id.get());
                // The id or attribute object itself is returned, not a new string; only the
                // Unknown case borrows a shared object.
                return id;
            }
            case Kind::Attribute: {
                Ref attribute = get_attr(current.get(), attr::attr);
                text_of(attribute.get());
                return attribute;
            }
            case Kind::Call:
                current.advance(get_attr(current.get(), attr::func));
                continue;
            default:
                return Ref::borrow(body_text::Unknown);
        }
    }
}

}  // namespace vyr::body
