"""Running one web detector stage on a snippet."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing


def run_stage_on(stage: str, source: str):
    """The stage's record for the first function of the dedented snippet, or None."""
    return _vyr_testing.run_stage(stage, textwrap.dedent(source))


def function_with(decorators: str, body: str = "pass", signature: str = "def view(request):") -> str:
    """Source of one function: decorator lines, the signature and an indented body."""
    lines = [line for line in textwrap.dedent(decorators).splitlines() if line.strip()]
    return "\n".join([*lines, signature, textwrap.indent(textwrap.dedent(body).strip(), "    ")]) + "\n"


def deeply_nested_module(depth: int, leaf: ast.stmt) -> ast.Module:
    """A module with one decorated function whose body nests `depth` if-statements."""
    inner: ast.stmt = leaf
    for _ in range(depth):
        inner = ast.If(test=ast.Name(id="x", ctx=ast.Load()), body=[inner], orelse=[])
    fn = ast.parse("@app.get('/')\n@app.route('/')\n@api_view\ndef f(request): pass").body[0]
    fn.body = [inner]
    return ast.Module(body=[fn], type_ignores=[])


@pytest.fixture
def stage():
    return run_stage_on


@pytest.fixture
def snippet():
    return function_with


@pytest.fixture
def nested_module():
    return deeply_nested_module
