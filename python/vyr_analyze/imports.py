"""vyr-analyze imports PATH... [--method NAME] [--check]

Prints, for every function and method of the Python files named (the targets of the `submit`
command: see vyr_analyze.targets), the import lines that a test-generation job for it carries: the
lines of the job's `import_template`, taken from the very job `send_async_job_request` would
send (see vyr_analyze.jobcapture). One JSON Lines record per target, in path order and then in
the file's order of names:

    {"path": ..., "method": ..., "lines": [...], "origins": {line: origin, ...}}

An origin says where a line comes from: "test framework" (the fixed test lines), "target
module" (the lines that import the code under test), "file import" (a copy of one of the file's
own import statements) or "known name" (proposed for a name the code uses).

With --check, every distinct set of lines is run, line by line, in a fresh process of this
interpreter, from an empty temporary folder, with the job's import paths (below its project
root) and the project root itself on PYTHONPATH, as when the tests run with `python -m pytest`
from the root, and no bytecode written; each record then also has "check": "ok" or
"failed", and for a failure "failures": [{"line", "origin", "error"}, ...] (the error is the
last line of the exception's text). A target whose own module fails to import is counted apart
in the summary: its environment cannot run the code under test at all.

Exit status: 0 when every target was listed (and, with --check, every line imported), 1 when
some line failed or some file could not be read, 2 on a usage error, 130 after Ctrl-C.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time
from collections import Counter, deque
from collections.abc import Iterable, Iterator, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, TextIO


from vyr_analyze.commandline import output_file, positive, refuse_missing_paths, silence_standard_output, write_table
from vyr_analyze.jobcapture import JobCapture, JobCaptureError, no_loopback_proxy
from vyr_analyze.scheduling import usable_cores
from vyr_analyze.targets import Selection, Target, add_selection_options, find_targets, selection_from

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

TEST_FRAMEWORK, TARGET_MODULE, FILE_IMPORT, KNOWN_NAME = "test framework", "target module", "file import", "known name"
ORIGINS = (TEST_FRAMEWORK, TARGET_MODULE, FILE_IMPORT, KNOWN_NAME)

# Runs the lines given as a JSON array on standard input one by one in one namespace, as a test
# module would, and writes the failures as a JSON array to the file named by its argument.
# Standard output and error are the imported code's: they are not read.
_CHECK_SCRIPT = r"""
import json, sys, traceback
result_path = sys.argv[1]
lines = json.loads(sys.stdin.read())
namespace = {"__name__": "test_import_lines", "__builtins__": __builtins__}
failures = []
for line in lines:
    try:
        exec(compile(line, "<import template>", "exec"), namespace)
    except BaseException as exc:
        text = traceback.format_exception_only(type(exc), exc)[-1].strip()
        failures.append({"line": line, "error": text})
with open(result_path, "w", encoding="utf-8") as handle:
    json.dump(failures, handle)
"""


@dataclass
class JobImports:
    """The import lines of one target's job and what is needed to run them."""

    lines: list[str]
    origins: dict[str, str]
    search_paths: tuple[str, ...]  # the job's import paths below its project root, then the root


def import_lines(job: dict[str, Any]) -> list[str]:
    """The import lines of the job's template, in order: its lines less headings and blanks."""
    template = job.get("import_instructions", {}).get("import_template", "")
    return [line for line in template.splitlines() if line.strip() and not line.lstrip().startswith("#")]


def _module_of(line: str) -> str | None:
    """M of "from M import ..." or of "import M"."""
    words = line.split()
    if len(words) >= 2 and words[0] in ("from", "import"):
        return words[1]
    return None


def line_origins(job: dict[str, Any], lines: Iterable[str]) -> dict[str, str]:
    """Where each line of the job's template comes from (see the module's description)."""
    instructions = job.get("import_instructions", {})
    context = job.get("enhanced_imports", {})
    method = job.get("method", "")
    framework = set(instructions.get("test_framework_imports", []))
    required = set(context.get("method_required_imports", []))
    file_statements = {entry.get("import_statement") for entry in context.get("file_imports", {}).values()}
    exact = instructions.get("exact_imports", [])
    # The lines put ahead of the required ones import the target's module (or its class).
    target_modules = {_module_of(line) for line in exact if line not in required}
    origins = {}
    for line in lines:
        if line in framework:
            origins[line] = TEST_FRAMEWORK
        elif line in file_statements:
            origins[line] = FILE_IMPORT
        elif line not in required or (line.endswith(f" import {method}") and
                                       (not target_modules or _module_of(line) in target_modules)):
            origins[line] = TARGET_MODULE
        else:
            origins[line] = KNOWN_NAME
    return origins


def job_imports(job: dict[str, Any]) -> JobImports:
    lines = import_lines(job)
    structure = job.get("project_directory") or {}
    root = structure.get("root_path")
    paths = structure.get("import_paths", []) if root else []
    # The root too: tests are run from it (`python -m pytest` puts it on the path).
    search = tuple(dict.fromkeys(os.path.normpath(os.path.join(root, path)) for path in [*paths, "."])) if root else ()
    return JobImports(lines, line_origins(job, lines), search)


class LineChecker:
    """Runs sets of import lines in fresh processes, each distinct set once, several at a time."""

    def __init__(self, jobs: int, timeout: float) -> None:
        self.timeout = timeout
        self._pool = ThreadPoolExecutor(max_workers=jobs)
        self._folder = tempfile.TemporaryDirectory(prefix="vyr-imports-")
        self._runs: dict[tuple[tuple[str, ...], tuple[str, ...]], Future] = {}

    def __enter__(self) -> LineChecker:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)
        self._folder.cleanup()

    @property
    def distinct_sets(self) -> int:
        return len(self._runs)

    def submit(self, imports: JobImports) -> Future:
        key = (tuple(imports.lines), imports.search_paths)
        if key not in self._runs:
            self._runs[key] = self._pool.submit(self._run, *key)
        return self._runs[key]

    def _environment(self, search_paths: Sequence[str]) -> dict[str, str]:
        environment = dict(os.environ)
        inherited = [environment["PYTHONPATH"]] if environment.get("PYTHONPATH") else []
        environment["PYTHONPATH"] = os.pathsep.join([*search_paths, *inherited])
        environment["PYTHONDONTWRITEBYTECODE"] = "1"  # a check leaves the project as it was
        return environment

    def _run(self, lines: tuple[str, ...], search_paths: tuple[str, ...]) -> list[dict[str, str]]:
        """The failing lines, each with the last line of its error; [] when all import."""
        handle, result_path = tempfile.mkstemp(suffix=".json", dir=self._folder.name)
        os.close(handle)
        try:
            try:
                finished = subprocess.run(
                    [sys.executable, "-c", _CHECK_SCRIPT, result_path], input=json.dumps(list(lines)).encode(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self._folder.name,
                    env=self._environment(search_paths), timeout=self.timeout,
                )
            except subprocess.TimeoutExpired:
                return [{"line": "", "error": f"the lines did not finish importing within {self.timeout:g} s"}]
            try:
                with open(result_path, encoding="utf-8") as result:
                    return json.load(result)
            except (OSError, ValueError):
                last = finished.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]
                reason = last[0] if last else f"exit status {finished.returncode}"
                return [{"line": "", "error": f"the interpreter ended before the lines ran: {reason}"}]
        finally:
            with contextlib.suppress(OSError):
                os.remove(result_path)


@dataclass
class ImportsSummary:
    targets: int = 0
    listed_lines: Counter = field(default_factory=Counter)  # origin -> lines listed
    checked: int = 0
    passed: int = 0
    own_module_fails: int = 0
    failed_by_origin: Counter = field(default_factory=Counter)  # origin -> targets with such a failing line
    errors: Counter = field(default_factory=Counter)  # error text -> targets
    distinct_sets: int = 0
    problems: int = 0
    unbuilt: int = 0  # targets whose job could not be built

    def add(self, record: dict[str, Any]) -> None:
        self.targets += 1
        if "lines" not in record:
            self.unbuilt += 1
            return
        self.listed_lines.update(record["origins"].values())
        if "check" not in record:
            return
        self.checked += 1
        failures = record.get("failures", [])
        if not failures:
            self.passed += 1
        elif any(failure["origin"] == TARGET_MODULE for failure in failures):
            self.own_module_fails += 1
        else:
            self.failed_by_origin.update({failure["origin"] for failure in failures})
            self.errors.update({failure["error"] for failure in failures})

    @property
    def failed(self) -> int:
        return self.checked - self.passed

    def rows(self, seconds: float) -> list[tuple[str, str]]:
        rows: list[tuple[str, object]] = [("targets", self.targets)]
        rows += [(f"lines from {origin}", self.listed_lines[origin]) for origin in ORIGINS]
        if self.checked:
            rows += [
                ("distinct line sets run", self.distinct_sets),
                ("targets whose lines all import", self.passed),
                ("targets whose own module fails (apart)", self.own_module_fails),
            ]
            rows += [(f"targets failing on a {origin} line", self.failed_by_origin[origin])
                     for origin in ORIGINS if origin != TARGET_MODULE]
            rows += [(f"  {error}", count) for error, count in self.errors.most_common(10)]
        if self.unbuilt:
            rows.append(("targets whose job could not be built", self.unbuilt))
        if self.problems:
            rows.append(("files that could not be read", self.problems))
        return [(label, str(value)) for label, value in rows] + [("wall time", f"{seconds:.2f} s")]

    def write(self, stream: TextIO, seconds: float) -> None:
        write_table(stream, self.rows(seconds))


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vyr-analyze imports",
        description="Print the import lines that the test-generation job of each function and method "
                    "carries, as JSON Lines; with --check, run them to see that they import.",
        epilog="Exit status: 0 when all is well, 1 when some line does not import or some file could "
               "not be read, 2 on a usage error, 130 after Ctrl-C.",
    )
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a Python file or a folder to walk for *.py files")
    add_selection_options(parser)
    parser.add_argument("--check", action="store_true",
                        help="run each distinct set of lines in a fresh interpreter and report what fails")
    parser.add_argument("--jobs", type=positive, default=None, metavar="N",
                        help="run N checks at once (default: the number of usable cores)")
    parser.add_argument("--timeout", type=float, default=60.0, metavar="SECONDS",
                        help="time allowed to one set of lines to import (default 60)")
    parser.add_argument("-o", "--output", metavar="FILE", help="write the records to FILE instead of standard output")
    parser.add_argument("--summary", action="store_true",
                        help="print a table of counts and the wall time on standard error at the end")
    return parser


def _record(target: Target, imports: JobImports) -> dict[str, Any]:
    return {"path": target.path, "method": target.method, "lines": imports.lines, "origins": imports.origins}


def _with_check(record: dict[str, Any], failures: list[dict[str, str]], origins: dict[str, str]) -> dict[str, Any]:
    if not failures:
        return {**record, "check": "ok"}
    described = [{"line": f["line"], "origin": origins.get(f["line"], ""), "error": f["error"]} for f in failures]
    return {**record, "check": "failed", "failures": described}


def _records(targets: Sequence[Target], checker: LineChecker | None) -> Iterator[dict[str, Any]]:
    """The targets' records in order, each as soon as it and those before it are ready; the
    checks run ahead, several at a time, while the next jobs are built."""
    pending: deque[tuple[dict[str, Any], Future | None, dict[str, str]]] = deque()

    def ready(wait: bool) -> Iterator[dict[str, Any]]:
        while pending and (wait or pending[0][1] is None or pending[0][1].done()):
            record, future, origins = pending.popleft()
            yield _with_check(record, future.result(), origins) if future is not None else record

    with JobCapture() as capture:
        for target in targets:
            try:
                imports = job_imports(capture.job(target.path, target.method))
            except (JobCaptureError, ValueError, RecursionError) as exc:
                failure = {"path": target.path, "method": target.method,
                           "error": f"the job could not be built: {type(exc).__name__}: {exc}"}
                pending.append((failure, None, {}))
            else:
                future = checker.submit(imports) if checker is not None else None
                pending.append((_record(target, imports), future, imports.origins))
            yield from ready(wait=False)
    yield from ready(wait=True)


def run(paths: Sequence[str], methods: Sequence[str] = (), check: bool = False, excludes: Sequence[str] = (),
        jobs: int | None = None, timeout: float = 60.0, include_tests: bool = False) -> tuple[list[dict[str, Any]], list[str]]:
    """The records of the targets found in paths, and the problems met (for tools that drive it)."""
    targets, problems = find_targets(paths, excludes, Selection(frozenset(methods), include_tests))
    checker = LineChecker(jobs or usable_cores(), timeout) if check else None
    with checker or contextlib.nullcontext(), no_loopback_proxy():
        return list(_records(targets, checker)), problems


def main(argv: Sequence[str]) -> int:
    started = time.perf_counter()
    parser = _parser()
    args = parser.parse_args(argv)
    if args.timeout <= 0:
        parser.error("--timeout must be more than 0")
    if refuse_missing_paths(args.paths):
        return EXIT_USAGE
    summary = ImportsSummary()
    selection = selection_from(args, parser)
    try:
        targets, problems = find_targets(args.paths, args.exclude, selection)
        for problem in problems:
            print(f"vyr-analyze: {problem}", file=sys.stderr)
        summary.problems = len(problems)
        if not targets:
            print(f"vyr-analyze: no functions or methods in {', '.join(args.paths)}", file=sys.stderr)
        checker = LineChecker(args.jobs or usable_cores(), args.timeout) if args.check else None
        with output_file(args.output, parser) as out, checker or contextlib.nullcontext(), no_loopback_proxy():
            for record in _records(targets, checker):
                out.write(json.dumps(record, ensure_ascii=False).encode("utf-8") + b"\n")
                out.flush()
                summary.add(record)
            if checker is not None:
                summary.distinct_sets = checker.distinct_sets
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        silence_standard_output()
        return EXIT_FAILED
    if args.summary:
        summary.write(sys.stderr, time.perf_counter() - started)
    return EXIT_FAILED if summary.failed or summary.unbuilt or problems else EXIT_OK
