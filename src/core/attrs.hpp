// Interned names of the syntax-tree attributes the analysis reads: every field of every
// node class of the interpreter's `ast` module, plus the few class attributes it needs.
#pragma once

#include "core/interned.hpp"

// Each X(id, text) entry pairs the C++ name code writes with the exact Python string it interns.
// The two differ only for the dunder names, since C++ reserves identifiers with a double
// underscore. Besides node fields, `ast` and `parse` name the module and the function that
// parse.cpp looks up, and `__class__` and `__qualname__` serve the class-cache scan and the
// exception text.
#define VYR_AST_ATTRS(X) \
    X(dunder_class, "__class__") \
    X(dunder_name, "__name__") \
    X(dunder_qualname, "__qualname__") \
    X(annotation, "annotation") \
    X(arg, "arg") \
    X(args, "args") \
    X(ast, "ast") \
    X(argtypes, "argtypes") \
    X(asname, "asname") \
    X(attr, "attr") \
    X(bases, "bases") \
    X(body, "body") \
    X(cases, "cases") \
    X(cause, "cause") \
    X(cls, "cls") \
    X(col_offset, "col_offset") \
    X(comparators, "comparators") \
    X(context_expr, "context_expr") \
    X(conversion, "conversion") \
    X(ctx, "ctx") \
    X(decorator_list, "decorator_list") \
    X(default_value, "default_value") \
    X(defaults, "defaults") \
    X(elt, "elt") \
    X(elts, "elts") \
    X(end_col_offset, "end_col_offset") \
    X(end_lineno, "end_lineno") \
    X(exc, "exc") \
    X(finalbody, "finalbody") \
    X(format_spec, "format_spec") \
    X(func, "func") \
    X(generators, "generators") \
    X(guard, "guard") \
    X(handlers, "handlers") \
    X(id, "id") \
    X(ifs, "ifs") \
    X(is_async, "is_async") \
    X(items, "items") \
    X(iter, "iter") \
    X(key, "key") \
    X(keys, "keys") \
    X(keywords, "keywords") \
    X(kind, "kind") \
    X(kw_defaults, "kw_defaults") \
    X(kwarg, "kwarg") \
    X(kwd_attrs, "kwd_attrs") \
    X(kwd_patterns, "kwd_patterns") \
    X(kwonlyargs, "kwonlyargs") \
    X(left, "left") \
    X(level, "level") \
    X(lineno, "lineno") \
    X(lower, "lower") \
    X(module, "module") \
    X(msg, "msg") \
    X(n, "n") \
    X(name, "name") \
    X(names, "names") \
    X(op, "op") \
    X(operand, "operand") \
    X(ops, "ops") \
    X(optional_vars, "optional_vars") \
    X(orelse, "orelse") \
    X(parse, "parse") \
    X(pattern, "pattern") \
    X(patterns, "patterns") \
    X(posonlyargs, "posonlyargs") \
    X(rest, "rest") \
    X(returns, "returns") \
    X(right, "right") \
    X(s, "s") \
    X(simple, "simple") \
    X(slice, "slice") \
    X(step, "step") \
    X(str, "str") \
    X(subject, "subject") \
    X(tag, "tag") \
    X(target, "target") \
    X(targets, "targets") \
    X(test, "test") \
    X(type, "type") \
    X(type_comment, "type_comment") \
    X(type_ignores, "type_ignores") \
    X(type_params, "type_params") \
    X(upper, "upper") \
    X(value, "value") \
    X(values, "values") \
    X(vararg, "vararg")

// Expands to namespace vyr::attr, holding one PyObject* per entry, each null until intern_table
// runs. intern_table interns the strings in list order and returns false at the first failure with
// a Python error set, which leaves every later name null. The names are filled only once the table
// is added with VYR_REGISTER_NAMES (or add_table) and intern_all runs.
VYR_DEFINE_NAMES(attr, VYR_AST_ATTRS)
