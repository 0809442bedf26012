"""Body analysis, statement side: result shape, returns, nesting and complexity, exception
traits, context managers, assignment targets, loops, pattern matching and deep input."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing


def without(node, *fields):
    """`node` with `fields` deleted from its instance: a node built with a field omitted,
    the same on every interpreter (from 3.13 the constructor fills omitted fields in)."""
    for field in fields:
        del node.__dict__[field]
    return node


def body_of(source: str) -> dict:
    return _vyr_testing.analyze_body(textwrap.dedent(source))


def body_of_statements(statements: str) -> dict:
    """The analysis of `def f(): <statements>`."""
    return body_of("def f():\n" + textwrap.indent(textwrap.dedent(statements), "    "))


BODY_KEYS = [
    "exceptions", "control_flow", "comprehensions", "context_managers", "has_yield", "returns",
    "async_info", "complexity", "pattern_matching", "loop_traits", "function_calls", "walrus_count",
    "state_effects", "local_variables", "literals", "safety_smells", "type_checks", "logging_calls",
    "has_recursion", "sloc",
]


def test_pass_body_has_every_key_in_order_with_start_values():
    result = body_of_statements("pass")
    assert list(result) == BODY_KEYS
    assert result == {
        "exceptions": {},
        "control_flow": {},
        "comprehensions": [],
        "context_managers": [],
        "has_yield": False,
        "returns": {
            "num_returns": 0,
            "num_returns_with_value": 0,
            "num_returns_without_value": 0,
            "has_explicit_return": False,
            "may_return_none_implicitly": True,
        },
        "async_info": {"await_count": 0, "has_async_for": False, "has_async_with": False},
        "complexity": {"cyclomatic": 1, "max_nesting": 0},
        "pattern_matching": {"has_match": False, "match_count": 0},
        "loop_traits": {"has_for_else": False, "has_while_else": False, "has_break": False, "has_continue": False},
        "function_calls": [],
        "walrus_count": 0,
        "state_effects": {"has_global": False, "has_nonlocal": False, "self_mutations": []},
        "local_variables": {},
        "literals": {"has_fstring": False, "large_literals": []},
        "safety_smells": {"has_eval": False, "has_exec": False, "has_subprocess": False, "io_operations": []},
        "type_checks": {"isinstance_count": 0, "assert_count": 0, "typing_cast_count": 0},
        "logging_calls": [],
        "has_recursion": False,
        "sloc": 1,
    }
    # Nested dictionaries keep the documented order too.
    assert list(result["returns"]) == [
        "num_returns", "num_returns_with_value", "num_returns_without_value",
        "has_explicit_return", "may_return_none_implicitly",
    ]
    assert list(result["safety_smells"]) == ["has_eval", "has_exec", "has_subprocess", "io_operations"]
    assert list(result["state_effects"]) == ["has_global", "has_nonlocal", "self_mutations"]


@pytest.mark.parametrize(
    "statements, counts",
    [
        # (num_returns, with value, without value, has_explicit_return, may_return_none_implicitly)
        ("return", (1, 0, 1, True, False)),
        ("return None", (1, 0, 1, True, False)),
        ("if x:\n    return 1", (1, 1, 0, True, False)),
        ("if x:\n    return False\nreturn 0", (2, 2, 0, True, False)),
        ("if x:\n    return\nreturn (1, None)", (2, 1, 1, True, False)),
        ("x = 1", (0, 0, 0, False, True)),
    ],
)
def test_returns_are_counted_by_value(statements, counts):
    returns = body_of_statements(statements)["returns"]
    assert tuple(returns.values()) == counts


def test_return_value_is_walked():
    result = body_of_statements("return helper(x)")
    assert [call["name"] for call in result["function_calls"]] == ["helper"]


def test_returned_constants_are_counted_and_checked_as_literals():
    result = body_of_statements("if a:\n    return 12345678\nif b:\n    return None\nreturn 'x' * 2")
    assert list(result["returns"].values())[:3] == [3, 2, 1]
    assert result["literals"]["large_literals"] == [{"type": "int", "value": 12345678, "line_number": 3}]


@pytest.mark.parametrize(
    "statements, cyclomatic, max_nesting, sloc",
    [
        ("if a:\n    x()\nelif b:\n    y()\nelif c:\n    z()\nelse:\n    w()", 4, 3, 7),
        # An elif chain without else still enters a level for the last, empty orelse.
        ("if a:\n    pass\nelif b:\n    pass\nelif c:\n    pass", 4, 3, 6),
        ("if a:\n    pass", 2, 1, 2),
        ("for i in x:\n    if i:\n        while j:\n            pass", 4, 3, 4),
        ("for i in x:\n    pass\nelse:\n    pass", 2, 1, 3),
        ("while a:\n    pass\nelse:\n    x()\n    y()", 2, 1, 4),
        ("with a:\n    with b:\n        pass", 3, 2, 3),
        ("async with a:\n    pass", 2, 1, 2),
        ("async for a in b:\n    pass", 2, 1, 2),
        ("try:\n    a()\nexcept A:\n    b()\nexcept B:\n    c()\nfinally:\n    d()\n    e()", 4, 1, 4),
        ("try:\n    pass\nexcept A:\n    pass\nelse:\n    x()", 3, 1, 3),
        ("match v:\n    case 1:\n        pass\n    case _:\n        pass", 4, 1, 3),
        ("def inner():\n    if a:\n        return g()\nclass C:\n    x = 1", 1, 0, 2),
        # except* groups are a newer statement kind: counted, not entered
        ("try:\n    a()\nexcept* E:\n    b()", 1, 0, 1),
    ],
)
def test_complexity_nesting_and_statement_count(statements, cyclomatic, max_nesting, sloc):
    result = body_of_statements(statements)
    assert result["complexity"] == {"cyclomatic": cyclomatic, "max_nesting": max_nesting}
    assert result["sloc"] == sloc


def test_nested_definitions_are_not_entered():
    result = body_of_statements(
        """
        def inner():
            helper()
            return 1
        class Inner:
            def m(self):
                other()
        """
    )
    assert result["function_calls"] == []
    assert result["returns"]["num_returns"] == 0
    assert result["sloc"] == 2


def test_control_flow_keys_in_first_seen_order():
    result = body_of_statements("while a:\n    pass\nfor i in x:\n    pass\nif b:\n    pass\nwhile c:\n    pass")
    assert list(result["control_flow"].items()) == [("has_while", True), ("has_for", True), ("has_if", True)]


@pytest.mark.parametrize(
    "statements, exceptions",
    [
        (
            "try:\n    pass\nexcept (ValueError, KeyError) as e:\n    pass",
            {"catches_Unknown": True, "binds_e": "Unknown"},
        ),
        (
            "try:\n    pass\nexcept requests.HTTPError as err:\n    pass\nexcept:\n    pass\n"
            "else:\n    pass\nfinally:\n    pass",
            {"has_try_else": True, "has_finally": True, "catches_HTTPError": True, "binds_err": "HTTPError",
             "catches_all": True},
        ),
        ("try:\n    pass\nexcept make_error() as e:\n    pass", {"catches_make_error": True, "binds_e": "make_error"}),
        ("raise", {"has_reraise": True}),
        ("raise ValueError", {"raises_ValueError": True}),
        ("raise errors[0]", {"raises_Unknown": True}),
        (
            "raise ApiError('failed') from exc",
            {"raises_ApiError": True, "has_chained_exception": True, "chains_from_exc": True},
        ),
        (
            "raise errors.Bad() from self.cause",
            {"raises_Bad": True, "has_chained_exception": True, "chains_from_cause": True},
        ),
    ],
)
def test_exception_traits(statements, exceptions):
    result = body_of_statements(statements)
    assert list(result["exceptions"].items()) == list(exceptions.items())
    # Raised exceptions and handler types are not walked as expressions.
    assert result["function_calls"] == []


def test_binding_rewritten_by_a_later_handler_keeps_its_position():
    result = body_of_statements(
        "try:\n    pass\nexcept A as e:\n    pass\nexcept B:\n    pass\nexcept C as e:\n    pass"
    )
    assert list(result["exceptions"].items()) == [
        ("catches_A", True), ("binds_e", "C"), ("catches_B", True), ("catches_C", True)
    ]


def test_try_walks_body_and_handlers_but_not_else_or_finally():
    result = body_of_statements(
        """
        try:
            in_body()
        except A:
            in_handler()
        else:
            in_else()
        finally:
            in_finally()
        """
    )
    assert [call["name"] for call in result["function_calls"]] == ["in_body", "in_handler"]
    assert result["sloc"] == 3


def test_with_records_each_item_by_context_name_and_walks_no_item():
    result = body_of_statements("with open(path) as f, self.lock, pool:\n    data = f.read()")
    assert result["context_managers"] == [
        {"type": "open", "line_number": 2},
        {"type": "lock", "line_number": 2},
        {"type": "pool", "line_number": 2},
    ]
    assert [call["name"] for call in result["function_calls"]] == ["f.read"]
    assert result["complexity"]["cyclomatic"] == 2


def test_async_statements_set_their_flags_without_records():
    result = body_of_statements(
        "async with lock:\n    pass\nasync for item in stream():\n    pass\nelse:\n    after()"
    )
    assert result["async_info"] == {"await_count": 0, "has_async_for": True, "has_async_with": True}
    assert result["context_managers"] == []
    # Neither the async-for iterable nor its else block is walked.
    assert result["function_calls"] == []
    assert result["loop_traits"]["has_for_else"] is False


@pytest.mark.parametrize(
    "statements, local_variables, mutations",
    [
        ("a, (b, self.c) = values", {"a": "assigned", "b": "assigned"}, [("c", 2)]),
        ("self.items[0] = 1\nother.attr = 2\n*rest, = x", {}, []),
        ("x += 1\ny: int = 2\nz: int", {"x": "assigned", "y": "assigned", "z": "assigned"}, []),
        ("for i in items:\n    pass\nwith f() as handle:\n    pass", {}, []),
        ("a = b = 1\n[c, d] = 2, 3", {"a": "assigned", "b": "assigned", "c": "assigned", "d": "assigned"}, []),
        ("self.x: int = 1\nself.n += 1", {}, [("x", 2), ("n", 3)]),
        (
            "global g, h\nnonlocal n\ng = 1",
            {"global_g": "global", "global_h": "global", "nonlocal_n": "nonlocal", "g": "assigned"},
            [],
        ),
    ],
)
def test_assignment_targets(statements, local_variables, mutations):
    result = body_of_statements(statements)
    assert list(result["local_variables"].items()) == list(local_variables.items())
    assert [(m["attribute"], m["line_number"]) for m in result["state_effects"]["self_mutations"]] == mutations


def test_global_and_nonlocal_flags():
    assert body_of_statements("global g")["state_effects"]["has_global"] is True
    assert body_of_statements("nonlocal n")["state_effects"]["has_nonlocal"] is True


def test_loop_traits():
    result = body_of_statements(
        """
        for i in x:
            if i:
                break
        else:
            pass
        while y:
            continue
        else:
            done()
        """
    )
    assert result["loop_traits"] == {
        "has_for_else": True, "has_while_else": True, "has_break": True, "has_continue": True
    }
    assert [call["name"] for call in result["function_calls"]] == ["done"]


def test_loop_target_and_iterable_are_not_walked_but_while_test_is():
    result = body_of_statements("for i in load():\n    pass\nwhile check():\n    pass")
    assert [call["name"] for call in result["function_calls"]] == ["check"]


def test_match_walks_subject_and_case_bodies_only():
    result = body_of_statements(
        """
        match parse(v):
            case Point(x=0) if guard():
                on_origin()
            case [first, *rest]:
                pass
            case _:
                pass
        match w:
            case 1:
                pass
        """
    )
    assert result["pattern_matching"] == {"has_match": True, "match_count": 2}
    assert result["complexity"]["cyclomatic"] == 1 + (1 + 3) + (1 + 1)
    assert [call["name"] for call in result["function_calls"]] == ["parse", "on_origin"]


def test_assert_counts_and_walks_only_the_test():
    result = body_of_statements("assert check(x), explain(x)\nassert y")
    assert result["type_checks"]["assert_count"] == 2
    assert [call["name"] for call in result["function_calls"]] == ["check"]


# --- hand-built and deep input ----------------------------------------------------------------


def test_body_that_is_not_a_list_gives_start_values():
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=5, decorator_list=[])
    result = _vyr_testing.analyze_body_node(node, "f")
    assert result["sloc"] == 0
    assert result["complexity"] == {"cyclomatic": 1, "max_nesting": 0}


@pytest.mark.parametrize(
    "statement, max_nesting",
    [
        # The test is walked only when the body is a list; an empty orelse of an If still
        # enters a level, an empty orelse of a While does not.
        (ast.If(test=ast.Call(func=ast.Name(id="probe"), args=[], keywords=[], lineno=1), body=None, orelse=[]), 1),
        (ast.While(test=ast.Call(func=ast.Name(id="probe"), args=[], keywords=[], lineno=1), body=None, orelse=[]), 0),
    ],
)
def test_test_is_not_walked_when_the_body_is_not_a_list(statement, max_nesting):
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[statement], decorator_list=[])
    result = _vyr_testing.analyze_body_node(node, "f")
    assert result["function_calls"] == []
    assert result["complexity"] == {"cyclomatic": 2, "max_nesting": max_nesting}
    assert result["sloc"] == 1


def test_missing_required_field_raises():
    statement = without(ast.If(test=ast.Name(id="x"), body=[], orelse=[]), "body", "orelse")
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[statement], decorator_list=[])
    with pytest.raises(AttributeError):
        _vyr_testing.analyze_body_node(node, "f")


def test_statements_nested_to_the_indentation_limit_analyse():
    depth = 98
    lines = ["def f():"]
    for level in range(depth):
        lines.append("    " * (level + 1) + f"if x{level}:")
    lines.append("    " * (depth + 1) + "call()")
    result = body_of("\n".join(lines) + "\n")
    assert result["complexity"] == {"cyclomatic": depth + 1, "max_nesting": depth}
    assert result["sloc"] == depth + 1


def test_hand_built_statement_nesting_beyond_the_limit_raises_recursion_error():
    inner: list[ast.stmt] = [ast.Pass()]
    for _ in range(100_000):
        inner = [ast.If(test=ast.Name(id="x"), body=inner, orelse=[])]
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=inner, decorator_list=[])
    with pytest.raises(RecursionError):
        _vyr_testing.analyze_body_node(node, "f")
    # The interpreter is intact afterwards.
    assert body_of_statements("pass")["sloc"] == 1
