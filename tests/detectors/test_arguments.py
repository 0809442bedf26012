"""Argument values of called decorators, as the framework detectors read them."""

from __future__ import annotations

import ast

import pytest

import _vyr_testing as t


def args_of(expr: str):
    return t.call_arguments(ast.parse(expr, mode="eval").body)


@pytest.mark.parametrize(
    ("expr", "positional", "keywords"),
    [
        ('app.route("/users/<id>")', [("str", "/users/<id>")], []),
        ("app.route(URL)", [("ref", "URL")], []),
        ("app.exception_handler(errors.HTTPException)", [("ref", "errors.HTTPException")], []),
        ("app.errorhandler(404)", [("const", 404)], []),
        ("action(detail=True)", [], [("detail", ("const", True))]),
        ("x(None, 1.5)", [("const", None), ("const", 1.5)], []),
        (
            'app.route("/", methods=["GET", M, ("a", 1)])',
            [("str", "/")],
            [("methods", ("list", [("str", "GET"), ("ref", "M"), ("list", [("str", "a"), ("const", 1)])]))],
        ),
        # f-strings, calls, sets and starred arguments carry no value
        ('x(f"/{v}", make(), {"a"}, *rest)', [None, None, None, None], []),
        # a ** mapping is skipped, later keywords stay
        ("x(**opts, name='n')", [], [("name", ("str", "n"))]),
        ("get_app().route", [], []),
        ("get_app().thing(get_app().x)", [("ref", "unknown.x")], []),
    ],
)
def test_call_arguments(expr, positional, keywords):
    assert args_of(expr) == (positional, keywords)


def test_deeply_nested_list_raises_recursion_error():
    node = ast.parse("x([0])", mode="eval").body
    inner = node.args[0]
    for _ in range(100_000):
        inner = ast.List(elts=[inner], ctx=ast.Load())
    node.args[0] = inner
    with pytest.raises(RecursionError):
        t.call_arguments(node)


def _call(func: str, *, args=None, keywords=None) -> ast.Call:
    """A Call node built by hand; omitted fields are left unset on the node."""
    node = ast.Call(func=ast.Name(id=func, ctx=ast.Load()))
    if args is not None:
        node.args = args
    if keywords is not None:
        node.keywords = keywords
    return node


@pytest.mark.parametrize(
    ("node", "positional", "keywords"),
    [
        # a string without a UTF-8 form (a lone surrogate) carries no value
        (ast.parse('x("\\ud800", k="\\udfff")', mode="eval").body, [None], [("k", None)]),
        (ast.parse('x(["\\ud800", "ok"])', mode="eval").body, [("list", [None, ("str", "ok")])], []),
        # unreadable fields and values of the wrong type are passed over
        (_call("x", keywords=[]), [], []),
        (_call("x", args=[ast.Constant("a")]), [("str", "a")], []),
        (_call("x", args=[ast.Name(id=3)], keywords=[]), [None], []),
        (_call("x", args=[ast.List()], keywords=[ast.keyword(arg=7, value=ast.Constant(1))]), [("list", [])], []),
        (_call("x", args=(ast.Constant("tuple"),), keywords=[]), [], []),
    ],
)
def test_unusual_shapes_carry_no_value(node, positional, keywords):
    assert t.call_arguments(node) == (positional, keywords)


def test_string_without_utf8_form_does_not_stop_the_analysis(analyze):
    source = '@app.get("\\ud800")\n@app.route("/", methods=["\\udfff", "GET"])\ndef f(): pass\n'
    record = analyze(source)["functions"]["f"]
    assert record["fastapi_info"]["route_path"] is None
    assert record["flask_info"]["route_path"] == "/"
    assert record["flask_info"]["http_methods"] == ["GET"]
