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
