"""The functions and methods a job command works on: its targets.

The files are found as the analysis mode finds them (see vyr_analyze.discovery). Each distinct
name that `vyr_utils.get_method_names` lists for a file is one target, in the file's order.
Test files (`test_*.py`, `*_test.py`, files below a folder named `tests` or `test`) are left out
unless asked for; a list of names keeps only those; and a git revision keeps only the targets
whose definition (from its first decorator to its last line) has lines changed since then.
"""

from __future__ import annotations

import argparse
import ast
import os
from collections.abc import Sequence
from dataclasses import dataclass

import vyr_utils

from vyr_analyze.changes import ChangedLines, ChangesError
from vyr_analyze.discovery import find_python_files

TEST_FOLDERS = frozenset({"tests", "test"})


@dataclass(frozen=True, order=True)
class Target:
    path: str
    method: str


@dataclass(frozen=True)
class Selection:
    """Which targets of the files found are kept."""

    methods: frozenset[str] = frozenset()  # empty: every name
    include_tests: bool = False
    changed: ChangedLines | None = None


def is_test_file(path: str) -> bool:
    name = os.path.basename(path)
    if (name.startswith("test_") and name.endswith(".py")) or name.endswith("_test.py"):
        return True
    return any(part in TEST_FOLDERS for part in os.path.dirname(os.path.normpath(path)).split(os.sep))


def definition_spans(path: str) -> dict[str, list[tuple[int, int]]]:
    """The lines of each function and method definition of the file by name, decorators
    included; empty when the file cannot be read or parsed."""
    try:
        with open(path, "rb") as handle:
            tree = ast.parse(handle.read(), path)
    except (OSError, SyntaxError, ValueError, RecursionError, MemoryError):
        return {}
    spans: dict[str, list[tuple[int, int]]] = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            first = min([node.lineno, *(decorator.lineno for decorator in node.decorator_list)])
            spans.setdefault(node.name, []).append((first, node.end_lineno or node.lineno))
    return spans


def _changed(path: str, names: list[str], changed: ChangedLines) -> list[str]:
    spans = definition_spans(path)
    return [name for name in names if any(changed.touches(path, *span) for span in spans.get(name, ()))]


def find_targets(paths: Sequence[str], excludes: Sequence[str] = (),
                 selection: Selection = Selection()) -> tuple[list[Target], list[str]]:
    """The targets of the files found, in path order and the file's order of names, and the
    problems met on the way (folders or files that could not be read)."""
    discovery = find_python_files(paths, excludes)
    problems = list(discovery.problems)
    targets: list[Target] = []
    for path in discovery.files:
        if not selection.include_tests and is_test_file(path):
            continue
        if not os.path.isfile(path):
            problems.append(f"cannot read {path}: not a file")
            continue
        try:
            names = list(dict.fromkeys(vyr_utils.get_method_names(path)))
        except Exception as exc:  # noqa: BLE001 - deep nesting, an unreadable syntax tree
            problems.append(f"cannot list the functions of {path}: {type(exc).__name__}: {exc}")
            continue
        if selection.methods:
            names = [name for name in names if name in selection.methods]
        if selection.changed is not None and names:
            names = _changed(path, names, selection.changed)
        targets.extend(Target(path, name) for name in names)
    return targets, problems


def add_selection_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--method", action="append", default=[], metavar="NAME",
                        help="only the functions and methods of this name (repeatable)")
    parser.add_argument("--include-tests", action="store_true",
                        help="also the functions of test files (test_*.py, *_test.py, files below tests/ or test/)")
    parser.add_argument("--changed-since", metavar="REV",
                        help="only the functions and methods whose definition has lines changed since the git "
                             "revision REV in the working tree (new files count whole)")
    parser.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                        help="leave out what this gitignore-style pattern matches in walked folders (repeatable)")


def selection_from(args: argparse.Namespace, parser: argparse.ArgumentParser) -> Selection:
    """The selection the options ask for; a revision that git cannot read is a usage error."""
    changed = None
    if args.changed_since is not None:
        try:
            changed = ChangedLines.since(args.changed_since, args.paths)
        except ChangesError as exc:
            parser.error(f"--changed-since: {exc}")
    return Selection(frozenset(args.method), args.include_tests, changed)
