/*
 * Collects the names that a Python module's top-level code binds, from its AST. module_level_names
 * hands the module body to a Binder, whose statement switch adds the names each kind binds to one
 * shared NameSet. It descends into the blocks of compound statements that run in the module's own
 * scope, and skips the bodies of functions and classes. It also skips the body of an if that tests
 * for type checking. Target shapes are unpacked recursively by insert_target, and import aliases
 * by insert_imported.
 */
#include "jobs/bound_names.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "jobs/import_reach.hpp"

#include <string_view>

namespace vyr::jobs {
namespace {

// The statement lists of a compound statement that run in the same scope.
constexpr PyObject** kScopeBlocks[] = {&attr::body, &attr::orelse, &attr::finalbody};

void insert_text(NameSet& names, PyObject* text) {
    // A null value, or one that is not a str, adds nothing; a bare except clause's None name is
    // skipped this way.
    if (text != nullptr && PyUnicode_Check(text)) names.emplace(matchable_text(text));
}

void insert_field(NameSet& names, PyObject* node, PyObject* field) {
    Ref value = try_attr(node, field);
    insert_text(names, value.get());
}

// Names bound by an assignment target: a Name, or the Names inside tuples, lists and starred
// targets (an attribute or subscript target binds no name).
void insert_target(NameSet& names, PyObject* target) {
    RecursionGuard guard;
    switch (node_kind(target)) {
        case Kind::Name:
            return insert_field(names, target, attr::id);
        case Kind::Tuple:
        case Kind::List: {
            Ref elements = try_attr(target, attr::elts);
            // Nested shapes recurse, so `(a, [b, *c]) = ...` adds a, b and c.
            for (Ref element : as_list(elements.get())) insert_target(names, element.get());
            return;
        }
        case Kind::Starred: {
            Ref value = try_attr(target, attr::value);
            if (value) insert_target(names, value.get());
            return;
        }
        // Attribute and Subscript targets land here and add nothing.
        default:
            return;
    }
}

void insert_single_target(NameSet& names, PyObject* statement) {
    // AnnAssign, AugAssign, For and AsyncFor each keep their one target in the `target` field.
    Ref target = try_attr(statement, attr::target);
    if (target) insert_target(names, target.get());
}

// `import a.b` binds a; `import a as b` and `from m import a as b` bind b.
void insert_imported(NameSet& names, PyObject* statement, bool dotted_binds_first) {
    Ref aliases = try_attr(statement, attr::names);
    for (Ref alias : as_list(aliases.get())) {
        Ref asname = try_attr(alias.get(), attr::asname);
        // asname is None when the alias has no `as` clause.
        if (asname && !asname.is_none()) {
            insert_text(names, asname.get());
            continue;
        }
        Ref name = try_attr(alias.get(), attr::name);
        if (!name || !PyUnicode_Check(name.get())) continue;
        std::string text = matchable_text(name.get());
        // For Import, `import os.path` binds only "os".
        if (dotted_binds_first) text = text.substr(0, text.find('.'));
        // A star import's names cannot be known from the statement, so it adds none.
        if (text != "*") names.insert(std::move(text));
    }
}

// Holds a reference to the caller's set; every statement it visits adds to that same set.
struct Binder {
    NameSet& names;

    void statements(PyObject* list) {
        for (Ref statement : as_list(list)) this->statement(statement.get());
    }

    void blocks(PyObject* statement) {
        for (PyObject** field : kScopeBlocks) {
            Ref list = try_attr(statement, *field);
            statements(list.get());
        }
    }

    void statement(PyObject* node) {
        RecursionGuard guard;
        switch (node_kind(node)) {
            case Kind::ClassDef:
            case Kind::FunctionDef:
            case Kind::AsyncFunctionDef:
                // Only the defined name is bound here; the body is its own scope and is not
                // entered.
                return insert_field(names, node, attr::name);
            case Kind::Assign: {
                Ref targets = try_attr(node, attr::targets);
                for (Ref target : as_list(targets.get())) insert_target(names, target.get());
                return;
            }
            case Kind::AnnAssign:
            case Kind::AugAssign:
                return insert_single_target(names, node);
            // A type alias's name is a Name node, so insert_target reads its id.
            case Kind::TypeAlias: {
                Ref name = try_attr(node, attr::name);
                if (name) insert_target(names, name.get());
                return;
            }
            case Kind::Import:
                return insert_imported(names, node, true);
            case Kind::ImportFrom:
                return insert_imported(names, node, false);
            case Kind::For:
            case Kind::AsyncFor:
                insert_single_target(names, node);
                return blocks(node);
            case Kind::With:
            case Kind::AsyncWith: {
                Ref items = try_attr(node, attr::items);
                for (Ref item : as_list(items.get())) {
                    // optional_vars is None for an item with no `as`.
                    Ref bound = try_attr(item.get(), attr::optional_vars);
                    if (bound && !bound.is_none()) insert_target(names, bound.get());
                }
                return blocks(node);
            }
            case Kind::If: {
                // A type checker's block binds nothing when the code runs; its else does.
                Ref test = try_attr(node, attr::test);
                // When the test is missing or is not a type-checking test, the body is scanned;
                // the else list is scanned in every case.
                if (!test || !tests_type_checking(test.get())) {
                    Ref body = try_attr(node, attr::body);
                    statements(body.get());
                }
                Ref orelse = try_attr(node, attr::orelse);
                return statements(orelse.get());
            }
            case Kind::Try:
            case Kind::TryStar: {
                Ref handlers = try_attr(node, attr::handlers);
                for (Ref handler : as_list(handlers.get())) {
                    // The handler's `as` name is added before its body is scanned; the try's own
                    // body, else and finally lists follow through blocks.
                    insert_field(names, handler.get(), attr::name);
                    Ref body = try_attr(handler.get(), attr::body);
                    statements(body.get());
                }
                return blocks(node);
            }
            case Kind::While:
                return blocks(node);
            case Kind::Match: {
                Ref cases = try_attr(node, attr::cases);
                // Only the statements in each case body are scanned; names bound by the case
                // patterns are not added.
                for (Ref match_case : as_list(cases.get())) {
                    Ref body = try_attr(match_case.get(), attr::body);
                    statements(body.get());
                }
                return;
            }
            default:
                return;
        }
    }
};

}  // namespace

NameSet module_level_names(PyObject* module) {
    NameSet names;
    Ref body = try_attr(module, attr::body);
    // The set holds only the names the walk found; a module with an empty body yields an empty
    // set.
    Binder{names}.statements(body.get());
    return names;
}

}  // namespace vyr::jobs
