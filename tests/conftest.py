"""Shared fixtures: analysing a snippet, and the paths of the sample files."""

from __future__ import annotations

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


@pytest.fixture
def fixtures_dir() -> Path:
    return FIXTURES
