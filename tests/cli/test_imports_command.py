"""`vyr-analyze imports`: the import lines of each target's job, and whether they import.

The project below meets every way a job's line could fail to import: a name the file imports
and that well-known packages also export, a name the module defines, an import for type
checkers only, an import with a fallback for a missing package, and a name found only in the
table of well-known lines, once with its package installed and once without."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from vyr_analyze import imports
from vyr_analyze.jobcapture import JobCapture

ROOT = Path(__file__).resolve().parents[2]

VIEWS = '''\
from __future__ import annotations

from typing import TYPE_CHECKING, TypeVar

from app.wrappers import Response

if TYPE_CHECKING:
    from vyr_absent_types import StrPath

try:
    from vyr_absent_speedups import fast
except ImportError:
    fast = None

F = TypeVar("F")


def handle(r: Request, f: F, p: "StrPath", s: fast) -> Response:
    return Response()
'''

# Installed: fastapi (a stand-in with the one name used). Not installed, whatever this
# environment has: the other packages of the well-known lines these names have.
INSTALLED = {"fastapi": "class Request:\n    pass\n"}
MISSING = ("sanic", "django", "requests", "flask")

HANDLE_LINES = [
    "import unittest", "from unittest.mock import Mock, patch, MagicMock", "import pytest",
    "from app.views import handle", "import app.views", "from app.wrappers import Response",
    "from fastapi import Request",
]


@pytest.fixture
def site(tmp_path):
    """A folder of installed stand-in packages, for the command's PYTHONPATH."""
    folder = tmp_path / "site"
    for name, source in INSTALLED.items():
        (folder / name).mkdir(parents=True)
        (folder / name / "__init__.py").write_text(source, encoding="utf-8")
    return folder


def make_project(base: Path, files: dict[str, str]) -> Path:
    for name, text in {"pyproject.toml": "", "app/__init__.py": "", **files}.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")
    return base


@pytest.fixture
def app(tmp_path):
    return make_project(tmp_path / "proj", {"app/wrappers.py": "class Response:\n    pass\n", "app/views.py": VIEWS})


def run_imports(site: Path, *args, **environment: str) -> subprocess.CompletedProcess:
    """The command as a user runs it, in an interpreter where MISSING cannot be found."""
    prelude = (f"import sys\nfor name in {MISSING!r}: sys.modules[name] = None\n"
               "from vyr_analyze.cli import main\nsys.exit(main(sys.argv[1:]))\n")
    # The stand-ins first, then what the tests run with (the work tree's modules, when they are
    # not installed: scripts/test-all-pythons).
    inherited = os.environ.get("PYTHONPATH")
    environment = {**os.environ, **environment, "PYTHONPATH": os.pathsep.join(filter(None, [str(site), inherited]))}
    return subprocess.run([sys.executable, "-c", prelude, "imports", *map(str, args)], capture_output=True,
                          timeout=300, cwd=ROOT, env=environment)


def summary_rows(text: str) -> dict[str, str]:
    return dict(re.split(r"\s{2,}", line.strip(), maxsplit=1) for line in text.splitlines() if line.strip())


def records(output: bytes) -> dict[str, dict]:
    return {json.loads(line)["method"]: json.loads(line) for line in output.decode("utf-8").splitlines()}


def test_the_job_carries_only_lines_that_run(app, packages):
    packages(installed=["fastapi"], missing=MISSING)
    with JobCapture() as capture:
        job = capture.job(str(app / "app" / "views.py"), "handle")
    assert job["enhanced_imports"]["method_required_imports"] == [
        "from app.views import handle", "from app.wrappers import Response", "from fastapi import Request"]
    assert imports.import_lines(job) == HANDLE_LINES
    # The file's own imports are still described as they are.
    assert {"vyr_absent_types.StrPath", "vyr_absent_speedups.fast"} <= set(job["enhanced_imports"]["file_imports"])


def test_check_runs_the_lines_and_finds_them_importable(app, site):
    finished = run_imports(site, app, "--check", "--summary")
    assert finished.returncode == 0, finished.stderr.decode()
    handle = records(finished.stdout)["handle"]
    assert handle["lines"] == HANDLE_LINES
    assert handle["check"] == "ok"
    assert handle["origins"]["from fastapi import Request"] == "known name"
    assert handle["origins"]["from app.wrappers import Response"] == "file import"
    assert handle["origins"]["import app.views"] == "target module"
    assert summary_rows(finished.stderr.decode())["targets whose lines all import"] == "1"


def test_check_reports_the_failing_line_and_its_error(tmp_path, site):
    # A package that is there but lacks the name: the one failure the lines can still meet.
    source = "try:\n    from fastapi import Nope\nexcept ImportError:\n    Nope = None\ndef run(n: Nope): pass\n"
    project = make_project(tmp_path / "proj", {"app/jobs.py": source, "app/broken.py": "import vyr_absent_pkg\n"
                                               "def go(): pass\n"})
    finished = run_imports(site, project / "app", "--check", "--summary")
    assert finished.returncode == 1
    found = records(finished.stdout)
    assert found["run"]["check"] == "failed"
    assert found["run"]["failures"] == [{
        "line": "from fastapi import Nope", "origin": "file import",
        "error": f"ImportError: cannot import name 'Nope' from 'fastapi' ({site / 'fastapi' / '__init__.py'})"}]
    # A target whose own module cannot be imported is told apart.
    assert {f["origin"] for f in found["go"]["failures"]} == {"target module"}
    summary = summary_rows(finished.stderr.decode())
    assert summary["targets whose own module fails (apart)"] == "1"
    assert summary["targets failing on a file import line"] == "1"


def test_listing_without_check(app, site):
    # A proxy of the environment (here one that refuses every connection) is not used for the
    # command's own loopback server.
    finished = run_imports(site, app / "app" / "views.py", "--method", "handle", "--method", "absent",
                           http_proxy="http://127.0.0.1:9")
    assert finished.returncode == 0
    assert list(records(finished.stdout)) == ["handle"]
    assert "check" not in records(finished.stdout)["handle"]


@pytest.mark.parametrize("args, status, message", [
    ([], 2, "the following arguments are required: PATH"),
    (["nosuch.py"], 2, "vyr-analyze: nosuch.py: No such file or directory"),
    (["tests/cli", "--timeout", "0"], 2, "--timeout must be more than 0"),
])
def test_usage_and_unreadable_paths(site, args, status, message):
    finished = run_imports(site, *args)
    assert finished.returncode == status
    assert message in finished.stderr.decode()


def test_run_returns_the_records_for_tools(app, packages):
    packages(installed=["fastapi"], missing=MISSING)
    found, problems = imports.run([str(app)], methods=["handle"])
    assert problems == []
    assert [record["lines"] for record in found] == [HANDLE_LINES]
