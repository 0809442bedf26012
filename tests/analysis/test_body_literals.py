"""Body analysis, literals: large string and integer literals with their size boundaries, and
f-string use."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing


def body_of_statements(statements: str) -> dict:
    return _vyr_testing.analyze_body("def f():\n" + textwrap.indent(textwrap.dedent(statements), "    "))


def large_literals_of_constant(value) -> list[dict]:
    """The large literals of `def f(): return <Constant(value)>`, built by hand so that values
    the parser never produces (negative constants) can be given."""
    constant = ast.Constant(value=value, lineno=7)
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[ast.Return(value=constant)], decorator_list=[])
    return _vyr_testing.analyze_body_node(node, "f")["literals"]["large_literals"]


@pytest.mark.parametrize(
    "text, size",
    [
        ("a" * 100, None),
        ("a" * 101, 101),
        ("\u20ac" * 33, None),  # 99 bytes
        ("\u20ac" * 34, 102),  # three bytes each
        ("\u00e9" * 50, None),  # 100 bytes of two-byte characters
        ("\u00e9" * 51, 102),
        ("\U0001f600" * 26, 104),  # four bytes each
        ("x" * 99 + "\u00e9", 101),
        ("\ud800" * 200, None),  # a lone surrogate has no UTF-8 form
    ],
)
def test_string_literal_size_in_utf8_bytes(text, size):
    literals = body_of_statements(f"x = {text!r}")["literals"]["large_literals"]
    if size is None:
        assert literals == []
    else:
        assert [list(record.items()) for record in literals] == [
            [("type", "string"), ("size", size), ("line_number", 2)]
        ]


@pytest.mark.parametrize(
    "source, values",
    [
        ("1000000", []),
        ("1000001", [1000001]),
        ("-1000001", [1000001]),  # the parser gives the negation of a positive constant
        ("9223372036854775807", [9223372036854775807]),
        ("-9223372036854775808", []),  # its operand does not fit 64 bits
        ("2 ** 70 + 18446744073709551616", []),
        ("True + 1e9 + 5000000.0", []),
        ("b'" + "a" * 200 + "'", []),
    ],
)
def test_integer_literals_above_a_million(source, values):
    literals = body_of_statements(f"x = {source}")["literals"]["large_literals"]
    assert [record["value"] for record in literals] == values
    assert all(list(record) == ["type", "value", "line_number"] and record["type"] == "int" for record in literals)


@pytest.mark.parametrize(
    "value, recorded",
    [
        (-1000001, True),
        (-1000000, False),
        (-(2**63) + 1, True),
        (-(2**63), False),  # the smallest 64-bit value has no representable magnitude
        (-(2**63) - 1, False),
        (2**63, False),
        (1000001.0, False),
    ],
)
def test_integer_magnitude_of_hand_built_constants(value, recorded):
    literals = large_literals_of_constant(value)
    expected = [{"type": "int", "value": value, "line_number": 7}] if recorded else []
    assert literals == expected


def test_constant_without_value_is_skipped():
    constant = ast.Constant(value=1, lineno=1)
    del constant.value
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[ast.Expr(value=constant)], decorator_list=[])
    assert _vyr_testing.analyze_body_node(node, "f")["literals"]["large_literals"] == []


def test_literals_in_walked_places_are_found_and_elsewhere_not():
    big = "9" * 8
    result = body_of_statements(
        f"""
        x = [{big}, {{"k": {big}}}]
        y = call(n={big})
        for i in range({big}):
            pass
        z = lambda: {big}
        """
    )
    assert [(r["value"], r["line_number"]) for r in result["literals"]["large_literals"]] == [
        (99999999, 3), (99999999, 3), (99999999, 4)
    ]


@pytest.mark.parametrize(
    "statements, has_fstring, calls",
    [
        ("x = f'{name}'", True, []),
        ("log(f'{render(item)} done')", True, ["log", "render"]),
        ("x = 'plain' + 'text'", False, []),
        ("x = lambda: f'{y}'", False, []),
    ],
)
def test_fstrings(statements, has_fstring, calls):
    result = body_of_statements(statements)
    assert result["literals"]["has_fstring"] is has_fstring
    assert [call["name"] for call in result["function_calls"]] == calls
