"""Shared fixtures: analysing a snippet, and the paths of the sample files."""

from __future__ import annotations

import ast
import contextlib
import importlib
import os
import textwrap
import sys
import threading
from pathlib import Path

import pytest

import vyr_utils

FIXTURES = Path(__file__).parent / "fixtures"


@pytest.fixture(autouse=True, scope="session")
def user_cache_folder(tmp_path_factory):
    """The user's cache folder, where runs of the command line keep their cache unless told
    otherwise: one of the session's own (the command finds it through XDG_CACHE_HOME), so that
    the suite neither reads nor fills the cache of whoever runs it."""
    folder = tmp_path_factory.mktemp("user-cache")
    previous = os.environ.get("XDG_CACHE_HOME")
    os.environ["XDG_CACHE_HOME"] = str(folder)
    yield folder
    if previous is None:
        del os.environ["XDG_CACHE_HOME"]
    else:
        os.environ["XDG_CACHE_HOME"] = previous


def analyze_source(source: str, file_path: str | None = None) -> dict:
    """The module document of a dedented snippet; fails the test when it does not parse."""
    document = vyr_utils.analyze_python_code(textwrap.dedent(source), file_path)
    assert document["success"], document.get("error")
    return document


@pytest.fixture
def analyze():
    return analyze_source


def from_python_frames(depth: int, function, *args):
    """function(*args) called from `depth` Python frames deeper than the caller."""
    if depth == 0:
        return function(*args)
    return from_python_frames(depth - 1, function, *args)


def on_new_thread(function, *args):
    """function(*args) on a new thread with the default stack size; its exception is raised here."""
    outcome = {}

    def run():
        try:
            outcome["result"] = function(*args)
        except BaseException as error:  # handed to the calling thread
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


# Where a call is made from: the test's own thread and depth, 400 Python frames deeper, and a
# new thread with the default stack size.
CALL_CONTEXTS = {
    "here": lambda function, *args: function(*args),
    "400 Python frames deep": lambda function, *args: from_python_frames(400, function, *args),
    "new thread": on_new_thread,
}


@pytest.fixture(params=list(CALL_CONTEXTS))
def call_context(request):
    """Runs function(*args) in each of the call contexts in turn (one test per context)."""
    return CALL_CONTEXTS[request.param]


def analysed_everywhere(function, *args):
    """The result of a call on input nested some thousands deep, which must analyse wherever it
    is called: the native stack of the calling thread bounds the walk, not the interpreter's
    recursion limit (a count of Python frames). The call is made here, from 400 Python frames
    deeper and on a new thread with the default stack size, and all three results must agree."""
    results = [call(function, *args) for call in CALL_CONTEXTS.values()]
    assert all(result == results[0] for result in results)
    return results[0]


@pytest.fixture
def deep_call():
    return analysed_everywhere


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


@pytest.fixture
def packages(tmp_path_factory, monkeypatch):
    """packages(installed=..., missing=...): top-level packages that importlib.util.find_spec
    finds (empty packages made on sys.path) and that it does not find (blocked in sys.modules,
    whatever this environment has), for the choices a job makes by what is installed."""
    site = tmp_path_factory.mktemp("site-packages")
    monkeypatch.syspath_prepend(str(site))

    def set_up(installed=(), missing=()):
        for name in installed:
            (site / name).mkdir(exist_ok=True)
            (site / name / "__init__.py").write_text("", encoding="utf-8")
            monkeypatch.delitem(sys.modules, name, raising=False)
        for name in missing:
            monkeypatch.setitem(sys.modules, name, None)
        importlib.invalidate_caches()
        return site

    return set_up
