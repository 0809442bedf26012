"""Fixtures of the job-pipeline tests: project trees written below tmp_path."""

from __future__ import annotations

import os
import textwrap
from pathlib import Path

import pytest


def write_tree(base: Path, entries) -> Path:
    """Writes `entries` below `base` and returns `base`. `entries` is a list of names (empty
    files) or a dict of name to source text; a name ending in "/" is a folder. Names may be
    bytes, for names without a UTF-8 form."""
    items = entries.items() if isinstance(entries, dict) else ((name, "") for name in entries)
    for name, text in items:
        raw = os.fsencode(name)
        path = os.path.join(os.fsencode(base), raw)
        if raw.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(text))
    return base


def keys_are_sorted(document) -> bool:
    """Every object in the document lists its keys in ascending order."""
    if isinstance(document, dict):
        return list(document) == sorted(document) and all(keys_are_sorted(v) for v in document.values())
    if isinstance(document, list):
        return all(keys_are_sorted(v) for v in document)
    return True


@pytest.fixture
def sorted_keys():
    return keys_are_sorted


@pytest.fixture
def tree(tmp_path):
    def make(entries, base: Path | None = None) -> Path:
        return write_tree(base or tmp_path, entries)

    return make


@pytest.fixture
def project(tmp_path):
    """project(entries): a tree written below tmp_path/proj, whose name stops no root search."""

    def make(entries) -> Path:
        base = tmp_path / "proj"
        base.mkdir(exist_ok=True)
        return write_tree(base, entries)

    return make


@pytest.fixture
def lock():
    """lock(folder): takes every permission from the folder until the test ends; skips the
    test when the folder can still be listed (a process that may bypass permissions)."""
    locked = []

    def take(folder: Path) -> Path:
        folder.chmod(0)
        locked.append(folder)
        try:
            os.listdir(folder)
        except PermissionError:
            return folder
        pytest.skip("this process lists folders regardless of their mode")

    yield take
    for folder in locked:
        folder.chmod(0o755)


@pytest.fixture
def elsewhere(tmp_path, monkeypatch) -> Path:
    """An empty working directory, so that a root search that falls back finds nothing."""
    path = tmp_path / "elsewhere"
    path.mkdir()
    monkeypatch.chdir(path)
    return path
