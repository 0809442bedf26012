"""Fixtures of the detector tests: running one stage on a snippet or an example file."""

from __future__ import annotations

import ast
import textwrap
from pathlib import Path

import pytest

import _vyr_testing
import vyr_utils

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "frameworks"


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


def _facts(record: dict | None) -> dict | None:
    """The entries of a record that differ from their defaults."""
    if record is None:
        return None
    return {k: v for k, v in record.items() if v not in (False, None, [], {}, "unknown")}


@pytest.fixture
def stage():
    return run_stage_on


@pytest.fixture
def snippet():
    return function_with


@pytest.fixture
def nested_module():
    return deeply_nested_module


@pytest.fixture
def example_facts():
    """example_facts(file, stage): {function name: non-default entries of the stage's record, or
    None when the stage does not fire} for the module-level functions of an example file."""

    def run(file: str, stage: str) -> dict:
        tree = ast.parse((EXAMPLES / file).read_text(encoding="utf-8"))
        return {
            node.name: _facts(_vyr_testing.run_data_stage(stage, ast.Module(body=[node], type_ignores=[])))
            for node in tree.body
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))
        }

    return run


@pytest.fixture
def example_document():
    """example_document(file): the module document of an example file, analysed in full."""

    def run(file: str) -> dict:
        document = vyr_utils.analyze_python_file(str(EXAMPLES / file))
        assert document["success"], document.get("error")
        return document

    return run
