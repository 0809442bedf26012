"""Fixtures of the detector tests."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

import _vyr_testing as t

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "frameworks"


def _facts(record: dict | None) -> dict | None:
    """The entries of a record that differ from their defaults."""
    if record is None:
        return None
    return {k: v for k, v in record.items() if v not in (False, None, [], {}, "unknown")}


@pytest.fixture
def example_facts():
    """example_facts(file, stage): {function name: non-default entries of the stage's record, or
    None when the stage does not fire} for the module-level functions of an example file."""

    def run(file: str, stage: str) -> dict:
        tree = ast.parse((EXAMPLES / file).read_text(encoding="utf-8"))
        return {
            node.name: _facts(t.run_data_stage(stage, ast.Module(body=[node], type_ignores=[])))
            for node in tree.body
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))
        }

    return run
