"""Shared fixtures: analysing a snippet, and the paths of the sample files."""

from __future__ import annotations

import ast
import contextlib
import sys
import textwrap
from pathlib import Path

import pytest

import vyr_utils

FIXTURES = Path(__file__).parent / "fixtures"


def analyze_source(source: str, file_path: str | None = None) -> dict:
    """The module document of a dedented snippet; fails the test when it does not parse."""
    document = vyr_utils.analyze_python_code(textwrap.dedent(source), file_path)
    assert document["success"], document.get("error")
    return document


@pytest.fixture
def analyze():
    return analyze_source


def analysed_or_recursion_error(function, *args):
    """The result of a call on input nested some thousands deep, or None when it raised
    RecursionError; it may do nothing else (and must not crash). Up to 3.11 the interpreter's
    native recursion check counts against sys.getrecursionlimit(), so there it must raise; from
    3.12 it counts against a fixed native limit (1500 in 3.12, 10000 in 3.13), which such input
    may stay within, so there either outcome holds."""
    try:
        result = function(*args)
    except RecursionError:
        return None
    assert sys.version_info >= (3, 12), "input nested beyond the recursion limit did not raise RecursionError"
    return result


@pytest.fixture
def deep_call():
    return analysed_or_recursion_error


@pytest.fixture
def fixtures_dir() -> Path:
    return FIXTURES


@pytest.fixture
def parser_replaced(monkeypatch):
    """Replaces ast.parse, which the analyzer looks up on every call, for one block only.

    Hand-edited trees reach the analyzer this way; pytest itself parses sources when it
    reports a failure, so the replacement must not outlive the call under test.
    """

    @contextlib.contextmanager
    def replaced(parse):
        with monkeypatch.context() as patch:
            patch.setattr(ast, "parse", parse)
            yield

    return replaced
