"""Value expressions: literal values, inferred type strings and annotation compatibility."""

from __future__ import annotations

import ast

import pytest

import _vyr_testing as T


def without(node, *fields):
    """`node` with `fields` deleted from its instance: a node built with a field omitted,
    the same on every interpreter (from 3.13 the constructor fills omitted fields in)."""
    for field in fields:
        del node.__dict__[field]
    return node


def expr(source: str):
    return ast.parse(source, mode="eval").body


def same(a, b) -> bool:
    """Equal values of the same types, all the way down (so True is not 1)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


# source, literal value, inferred type
INFERENCE_CASES = [
    ("-1", None, "int"),
    ("-1.5", None, "float"),
    ("[1, 2]", [1, 2], "list"),
    ("(1,)", (1,), "tuple"),
    ("{}", {}, "dict"),
    ("{1, 2}", {1, 2}, "set"),
    ("[[1], (True, {'a': None})]", [[1], (True, {"a": None})], "list"),
    ("{'a': 1, 'a': 2, 'b': [x]}", {"a": 2, "b": [None]}, "dict"),
    ("{**base, 1: 2}", {None: None, 1: 2}, "dict"),
    ("None", None, "None"),
    ("True", True, "bool"),
    ("...", ..., "ellipsis"),
    ('b"a"', b"a", "bytes"),
    ("1j", 1j, "complex"),
    ("1.5", 1.5, "float"),
    ("'s'", "s", "str"),
    ("x", None, "unknown"),
    # Operators
    ("1 / 2", None, "float"),
    ("n / 2", None, "unknown"),
    ("7 // 2", None, "int"),
    ("7 % 2 ** 3 - 1", None, "int"),
    ("1.0 + 2", None, "float"),
    ("1 + 2.0", None, "float"),
    ("1 + 'a'", None, "unknown"),
    ('"a" + "b"', None, "str"),
    ('"a" * 3', None, "unknown"),
    ('"a" - "b"', None, "unknown"),
    ("1 << 2", None, "int"),
    ("a | b", None, "int"),
    ("a @ b", None, "unknown"),
    ("a < b", None, "bool"),
    ("a and b", None, "bool"),
    ("not y", None, "unknown"),
    # Conditionals
    ("a if c else None", None, "Union[unknown, None]"),
    ("1 if c else 2", None, "int"),
    # Constructor calls by bare name only
    ('int("3")', None, "int"),
    ("frozenset()", None, "frozenset"),
    ("Foo()", None, "unknown"),
    ("np.array([1])", None, "unknown"),
    ("dict.fromkeys(k)", None, "unknown"),
    ("f'{x}'", None, "unknown"),
    ("lambda: 1", None, "unknown"),
]


@pytest.mark.parametrize(("source", "value", "type_"), INFERENCE_CASES)
def test_literal_value_and_inferred_type(source, value, type_):
    node = expr(source)
    assert same(T.literal_value(node), value)
    assert T.infer_type(node) == type_


@pytest.mark.parametrize(
    ("source", "value"),
    [
        ("{1, [2]}", None),
        ("{(1, [2])}", None),
        ("{[1]: 2}", None),
        ("[{[1]}, 3]", [None, 3]),
        ("{'k': {[1]: 2}}", {"k": None}),
    ],
)
def test_unhashable_element_leaves_collection_without_value(source, value):
    assert same(T.literal_value(expr(source)), value)


def test_literal_value_builds_new_objects():
    node = expr("[[1], {2: 3}]")
    first, second = T.literal_value(node), T.literal_value(node)
    assert first == second and first is not second and first[0] is not second[0]


@pytest.mark.parametrize(
    ("node", "value"),
    [
        # Pairs are taken until the shorter list ends.
        (ast.Dict(keys=[ast.Constant(1), ast.Constant(2)], values=[ast.Constant("a")]), {1: "a"}),
        (ast.Dict(keys=(ast.Constant(1),), values=[ast.Constant("a")]), None),
        (ast.List(elts=(ast.Constant(1),)), None),
        (ast.Set(elts=None), None),
    ],
)
def test_literal_value_of_hand_built_nodes(node, value):
    assert same(T.literal_value(node), value)


@pytest.mark.parametrize(
    ("node", "type_"),
    [
        (ast.Name(id="True"), "bool"),
        (ast.Name(id="None"), "NoneType"),
        (ast.Constant(value=type("Money", (), {})()), "Money"),
        (without(ast.UnaryOp(op=ast.USub(), operand=ast.Constant(1)), "operand"), "unknown"),
        (without(ast.BinOp(left=ast.Constant(1), op=ast.Add(), right=ast.Constant(2)), "op"), "unknown"),
        (without(ast.IfExp(test=ast.Name(id="c"), body=ast.Constant(1), orelse=ast.Constant(2)), "test", "orelse"),
         "unknown"),  # no test, no else branch
        (without(ast.Call(func=ast.Name(id="f"), args=[], keywords=[]), "func", "args", "keywords"), "unknown"),
    ],
)
def test_infer_type_of_hand_built_nodes(node, type_):
    assert T.infer_type(node) == type_


def test_nodes_of_older_interpreters():
    def legacy(name, **fields):
        node = type(name, (), {})()
        node.__dict__.update(fields)
        return node

    assert T.literal_value(legacy("Num", n=3)) == 3
    assert T.infer_type(legacy("Num", n=3.0)) == "float"
    assert T.literal_value(legacy("Str", s="x")) == "x" and T.infer_type(legacy("Str", s="x")) == "str"
    assert T.literal_value(legacy("Bytes", s=b"x")) == b"x" and T.infer_type(legacy("Bytes", s=b"x")) == "bytes"
    assert T.infer_type(legacy("NameConstant", value=None)) == "NoneType"
    assert T.infer_type(legacy("NameConstant", value=True)) == "bool"
    assert T.literal_value(legacy("Ellipsis")) is ...
    assert T.infer_type(legacy("Ellipsis")) == "ellipsis"


@pytest.mark.parametrize(
    ("function", "node", "error"),
    [
        (T.literal_value, without(ast.Constant(value=1), "value"), AttributeError),
        (T.literal_value, without(ast.List(elts=[], ctx=ast.Load()), "elts", "ctx"), AttributeError),
        (T.literal_value, without(ast.Dict(keys=[], values=[]), "values"), AttributeError),
        (T.infer_type, without(ast.Constant(value=1), "value"), AttributeError),
        (T.infer_type, without(ast.Name(id="x", ctx=ast.Load()), "id", "ctx"), AttributeError),
        (T.infer_type, ast.Name(id=3), TypeError),
    ],
)
def test_required_reads_raise(function, node, error):
    with pytest.raises(error):
        function(node)


@pytest.mark.parametrize(("name", "result"), [("NoneType", "None"), ("int", "int"), ("bytes", "bytes"), ("", "")])
def test_runtime_type_name(name, result):
    assert T.runtime_type_name(name) == result


# --- compatibility ------------------------------------------------------------------------

COMPATIBILITY_CASES = [
    ("int", "int", True),
    ("float", "int", True),
    ("int", "float", True),
    ("complex", "float", True),
    ("int", "complex", True),
    ("int", "bool", False),
    ("str", "int", False),
    ("List[int]", "list", False),
    ("Any", "bytes", True),
    ("bytes", "Any", True),
    ("None", "NoneType", True),
    ("NoneType", "None", True),
    ("int", "None", False),
    # An optional annotation accepts None.
    ("Optional[int]", "None", True),
    ("int | None", "None", True),
    ("Optional[str]", "NoneType", True),
    ("Optional[str]", "str", True),
    ("Optional[Optional[int]]", "int", True),
    ("Optional[int]", "str", False),
    ("Optional[int]", "Optional[str]", False),
    ("str", "Optional[str]", True),
    ("Union[int, str]", "str", True),
    ("Union[int, str]", "float", True),
    ("Union[int, str]", "bytes", False),
    ("Union[]", "int", False),
    ("str", "int | str", True),
    ("int", "Union[str, float]", True),
    ("bytes", "Union[str, float]", False),
    ("Union[Dict[str, int], None]", "Dict[str, int]", True),
    # Malformed quoted annotations come back to the same question and answer false.
    ("Optional[int", "str", False),
    ("Union[int", "str", False),
    ("Union[int, None", "str", False),
    ("str", "Optional[int", False),
    ("Optional[int", "Union[str", False),
    ("]Union[int, None", "float", False),
]


@pytest.mark.parametrize(("a", "t", "result"), COMPATIBILITY_CASES)
def test_types_compatible(a, t, result):
    assert T.types_compatible(a, t) is result


# --- deep input ---------------------------------------------------------------------------

def nested(depth: int, wrap, leaf=None):
    node = leaf if leaf is not None else ast.Constant(1)
    for _ in range(depth):
        node = wrap(node)
    return node


@pytest.mark.parametrize(
    ("wrap", "function"),
    [
        (lambda n: ast.List(elts=[n]), T.literal_value),
        (lambda n: ast.Dict(keys=[ast.Constant(1)], values=[n]), T.literal_value),
        (lambda n: ast.UnaryOp(op=ast.USub(), operand=n), T.infer_type),
        (lambda n: ast.BinOp(left=n, op=ast.Add(), right=ast.Constant(1)), T.infer_type),
        (lambda n: ast.IfExp(test=ast.Name(id="c"), body=n, orelse=ast.Constant(1)), T.infer_type),
    ],
)
def test_deep_expression_raises_recursion_error(wrap, function):
    with pytest.raises(RecursionError):
        function(nested(100_000, wrap))


def test_deeply_nested_type_strings_raise_recursion_error():
    with pytest.raises(RecursionError):
        T.types_compatible("Optional[" * 100_000 + "int" + "]" * 100_000, "str")
    with pytest.raises(RecursionError):
        T.types_compatible("str", "Union[" * 100_000 + "int" + "]" * 100_000)
    assert T.types_compatible("Optional[" * 50 + "int" + "]" * 50, "int") is True
