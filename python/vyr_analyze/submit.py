"""vyr-analyze submit URL PATH... [options]: a test-generation job for every function and method.

Each target (see vyr_analyze.targets) is submitted with exactly the call a single submission
makes, `vyr_utils.send_async_job_request(URL, "", headers, file, name, config, dependency
content, dependency file name, None)`, several at a time in threads (the native call lets other
threads run while it waits on the network). Failures that may pass later are retried with
back-off (vyr_analyze.retries); every target and outcome goes into the journal as it happens
(vyr_analyze.journal), so a run that stops halfway, however it stops, is taken up by the next run
with the same journal without sending anything twice, except what was in flight.

Output: JSON Lines on standard output, one record per target in path and name order:
{"path", "method", "job_id"}, {"path", "method", "error", "attempts"} or
{"path", "method", "skipped": "already submitted", "job_id"} (or "in flight in another run").
Exit status: 0 when every target was submitted or skipped, 1 when some failed (or a file could
not be read), 2 on a usage error, 130 after Ctrl-C (nothing new starts, submissions under way
are abandoned and stay "in flight" in the journal).
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import queue
import sys
import threading
import time
from collections import Counter
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import Any, TextIO

import vyr_utils

from vyr_analyze.commandline import output_file, positive, refuse_missing_paths, silence_standard_output, write_table
from vyr_analyze.jobcapture import JobCapture, JobCaptureError, no_loopback_proxy
from vyr_analyze.journal import Decision, Journal, JournalError, file_digest
from vyr_analyze.retries import Backoff, StartRate, classify
from vyr_analyze.targets import Selection, Target, add_selection_options, find_targets, selection_from

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

DEFAULT_JOURNAL = ".vyr-jobs.sqlite"
DEPENDENCY_FILES = ("requirements.txt", "pyproject.toml", "setup.cfg", "Pipfile")
POLL_SECONDS = 0.2  # how often the waiting main thread looks up (Ctrl-C is seen between waits)


@dataclass(frozen=True)
class Dependencies:
    content: str | None = None
    filename: str | None = None


@dataclass(frozen=True)
class Request:
    """What every submission of a run sends besides its target."""

    url: str
    headers: dict[str, str] | None = None
    config: Any = None
    dependencies: Dependencies | None = None  # None: found in each file's project root


@dataclass(frozen=True)
class Policy:
    concurrency: int = 4
    rate: float | None = None
    retries: int = 3
    backoff: Backoff = Backoff()
    force: bool = False


@dataclass
class Job:
    index: int
    target: Target
    digest: str
    dependencies: Dependencies


@dataclass
class Stats:
    submitted: int = 0
    skipped: Counter = field(default_factory=Counter)
    failed: Counter = field(default_factory=Counter)  # error kind -> targets
    retries: int = 0

    def add(self, record: dict[str, Any], retries: int, kind: str | None) -> None:
        self.retries += retries
        if "skipped" in record:
            self.skipped[record["skipped"]] += 1
        elif "job_id" in record:
            self.submitted += 1
        elif kind is not None:
            self.failed[kind] += 1

    def rows(self, targets: int, seconds: float) -> list[tuple[str, str]]:
        rows: list[tuple[str, object]] = [("targets", targets), ("submitted", self.submitted)]
        rows += [(f"skipped: {reason}", count) for reason, count in sorted(self.skipped.items())]
        rows.append(("failed", sum(self.failed.values())))
        rows += [(f"  {kind}", count) for kind, count in self.failed.most_common()]
        rows += [("retries", self.retries), ("jobs per second", f"{self.submitted / seconds:.1f}" if seconds else "-"),
                 ("wall time", f"{seconds:.2f} s")]
        return [(label, str(value)) for label, value in rows]

    def write(self, stream: TextIO, targets: int, seconds: float) -> None:
        write_table(stream, self.rows(targets, seconds))


# --- the dependency facts of each file ------------------------------------------------------------

def read_dependencies(path: str) -> Dependencies:
    with open(path, encoding="utf-8", errors="replace") as handle:
        return Dependencies(handle.read(), os.path.basename(path))


def project_dependencies(root: str | None) -> Dependencies:
    """The first dependency file in the project root, or none."""
    for name in DEPENDENCY_FILES if root else ():
        path = os.path.join(root, name)  # type: ignore[arg-type]
        if os.path.isfile(path):
            with contextlib.suppress(OSError):
                return read_dependencies(path)
    return Dependencies()


def dependencies_by_folder(targets: Sequence[Target]) -> dict[str, Dependencies]:
    """For each folder of the targets' files, the dependency file of the project root that a
    job for a file there reports (its `project_directory.root_path`)."""
    found: dict[str, Dependencies] = {}
    firsts = {os.path.dirname(target.path): target for target in reversed(targets)}
    with no_loopback_proxy(), JobCapture() as capture:
        for folder, target in firsts.items():
            try:
                structure = capture.job(target.path, target.method).get("project_directory") or {}
            except (JobCaptureError, ValueError, RecursionError):
                structure = {}
            found[folder] = project_dependencies(structure.get("root_path"))
    return found


# --- one target -----------------------------------------------------------------------------------

@dataclass
class Run:
    request: Request
    policy: Policy
    journal: Journal
    stop: threading.Event = field(default_factory=threading.Event)
    rate: StartRate = field(init=False)

    def __post_init__(self) -> None:
        self.rate = StartRate(self.policy.rate)

    def send(self, job: Job) -> dict[str, Any]:
        """The outcome of one call; an exception of the analysis becomes a failed outcome."""
        request, target = self.request, job.target
        try:
            return dict(vyr_utils.send_async_job_request(
                request.url, "", request.headers, target.path, target.method, request.config,
                job.dependencies.content, job.dependencies.filename, None))
        except (RecursionError, MemoryError, RuntimeError, ValueError) as exc:
            return {"success": False, "error": f"Analysis failed: {type(exc).__name__}: {exc}"}

    def submit(self, job: Job) -> tuple[dict[str, Any], int, str | None] | None:
        """The record of a target, its retries and its failure kind; None when the run was
        stopped before the target was done."""
        target, url = job.target, self.request.url
        key = (os.path.abspath(target.path), target.method, url)
        base = {"path": target.path, "method": target.method}
        if not self.rate.wait(self.stop):
            return None
        claim = self.journal.claim(*key, job.digest, self.policy.force)
        if claim.decision is Decision.ALREADY_SUBMITTED:
            return {**base, "skipped": claim.decision.value, "job_id": claim.job_id}, 0, None
        if claim.decision is Decision.BUSY:
            return {**base, "skipped": claim.decision.value}, 0, None
        attempts = 1
        while True:
            outcome = self.send(job)
            if outcome.get("success") is True:
                job_id = str(outcome.get("job_id"))
                self.journal.finish(*key, job_id=job_id)
                return {**base, "job_id": job_id}, attempts - 1, None
            error = str(outcome.get("error"))
            failure = classify(error)
            if failure.retryable and attempts <= self.policy.retries:
                if self.stop.wait(self.policy.backoff.delay(attempts - 1)):
                    return None
                self.journal.attempt(*key)
                attempts += 1
                continue
            self.journal.finish(*key, error=error)
            return {**base, "error": error, "attempts": attempts}, attempts - 1, failure.kind

    def work(self, jobs: queue.Queue, results: queue.Queue) -> None:
        try:
            while not self.stop.is_set():
                try:
                    job = jobs.get_nowait()
                except queue.Empty:
                    return
                done = self.submit(job)
                if done is None:
                    return
                results.put((job.index, *done))
        except BaseException as exc:  # noqa: BLE001 - reported by the main thread
            results.put((-1, exc, 0, None))
        finally:
            self.journal.close()


def _in_order(run: Run, jobs: Sequence[Job]) -> Iterator[tuple[dict[str, Any], int, str | None]]:
    """Runs the jobs in `concurrency` threads and yields their records in path order."""
    pending: queue.Queue = queue.Queue()
    for job in jobs:
        pending.put(job)
    results: queue.Queue = queue.Queue()
    # Daemon threads: after Ctrl-C, a submission still waiting on the network is abandoned.
    workers = [threading.Thread(target=run.work, args=(pending, results), daemon=True, name=f"submit-{n}")
               for n in range(min(run.policy.concurrency, len(jobs)))]
    for worker in workers:
        worker.start()
    try:
        ready: dict[int, tuple[dict[str, Any], int, str | None]] = {}
        for index in range(len(jobs)):
            while index not in ready:
                try:
                    found, *rest = results.get(timeout=POLL_SECONDS)
                except queue.Empty:
                    if not any(worker.is_alive() for worker in workers) and results.empty():
                        raise RuntimeError("the submission threads ended before every target was done") from None
                    continue
                if found == -1:
                    raise rest[0]
                ready[found] = tuple(rest)  # type: ignore[assignment]
            yield ready.pop(index)
    finally:
        run.stop.set()


# --- the run --------------------------------------------------------------------------------------

def _jobs(targets: Sequence[Target], fixed: Dependencies | None) -> tuple[list[Job], list[Target], list[str]]:
    """The jobs of the targets whose file can be read, and the problems of the others."""
    digests: dict[str, str | None] = {}
    problems = []
    for path in dict.fromkeys(target.path for target in targets):
        try:
            digests[path] = file_digest(path)
        except OSError as exc:
            digests[path] = None
            problems.append(f"cannot read {path}: {exc.strerror or exc}")
    readable = [target for target in targets if digests[target.path] is not None]
    by_folder = dependencies_by_folder(readable) if fixed is None else {}
    jobs = [Job(index, target, digests[target.path] or "", fixed or by_folder[os.path.dirname(target.path)])
            for index, target in enumerate(readable)]
    return jobs, readable, problems


def submit_targets(targets: Sequence[Target], request: Request, policy: Policy, journal_path: str,
                   on_record: Callable[[dict[str, Any]], None] = lambda record: None) -> tuple[list[dict], Stats, list[str]]:
    """Submits the targets; returns their records in order, the counts and the problems."""
    jobs, readable, problems = _jobs(targets, request.dependencies)
    journal = Journal(journal_path)
    journal.register([(os.path.abspath(job.target.path), job.target.method, request.url, job.digest) for job in jobs])
    run = Run(request, policy, journal)
    stats, records = Stats(), []
    try:
        for record, retries, kind in _in_order(run, jobs):
            stats.add(record, retries, kind)
            records.append(record)
            on_record(record)
    finally:
        journal.close()
    return records, stats, problems


def submit(url: str, paths: Sequence[str], *, headers: dict[str, str] | None = None, config: Any = None,
           dependencies: str | None = None, methods: Sequence[str] = (), include_tests: bool = False,
           excludes: Sequence[str] = (), concurrency: int = 4, rate: float | None = None, retries: int = 3,
           retry_base: float = 1.0, journal: str = DEFAULT_JOURNAL, force: bool = False) -> list[dict[str, Any]]:
    """Submits a job for every target of paths, as the command does, and returns the records.
    `dependencies` names a dependency file; without it each file's project root is searched."""
    targets, problems = find_targets(paths, excludes, Selection(frozenset(methods), include_tests))
    request = Request(url, headers, config, read_dependencies(dependencies) if dependencies else None)
    policy = Policy(concurrency, rate, retries, Backoff(retry_base), force)
    records, _, _ = submit_targets(targets, request, policy, journal)
    return records


# --- the command line -------------------------------------------------------------------------------

def _not_negative(kind: type) -> Callable[[str], Any]:
    def convert(text: str) -> Any:
        try:
            value = kind(text)
        except ValueError:
            value = -1
        if value < 0 or value != value:
            raise argparse.ArgumentTypeError(f"expected a number of at least 0, got {text!r}")
        return value

    return convert


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vyr-analyze submit",
        description="Submit a test-generation job for every function and method of the Python files found, "
                    "with retries and a journal that a later run takes up from.",
        epilog="Exit status: 0 when every target was submitted or skipped, 1 when some failed, 2 on a usage "
               "error, 130 after Ctrl-C.",
    )
    parser.add_argument("url", metavar="URL", help="the service's job submission URL (http or https)")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a Python file or a folder to walk for *.py files")
    add_selection_options(parser)
    parser.add_argument("--header", action="append", default=[], metavar="'NAME: VALUE'",
                        help="an extra request header (repeatable)")
    parser.add_argument("--header-from-env", action="append", default=[], metavar="NAME=VARIABLE",
                        help="an extra header whose value is read from an environment variable (repeatable)")
    parser.add_argument("--config", metavar="JSON|@FILE", help="the job's user_config, as JSON text or a JSON file")
    parser.add_argument("--dependencies", metavar="FILE",
                        help="the dependency file every job carries (default: the first of requirements.txt, "
                             "pyproject.toml, setup.cfg, Pipfile in each file's project root)")
    parser.add_argument("--concurrency", type=positive, default=4, metavar="N", help="submissions at once (default 4)")
    parser.add_argument("--rate", type=_not_negative(float), default=None, metavar="R",
                        help="at most R submissions started per second (default: no limit)")
    parser.add_argument("--retries", type=_not_negative(int), default=3, metavar="N",
                        help="tries after the first for a failure that may pass (default 3)")
    parser.add_argument("--retry-base", type=_not_negative(float), default=1.0, metavar="SECONDS",
                        help="the first retry's longest wait; it doubles with each retry up to 60 s (default 1)")
    parser.add_argument("--journal", default=DEFAULT_JOURNAL, metavar="FILE",
                        help=f"the journal of submissions (default {DEFAULT_JOURNAL} in the current folder)")
    parser.add_argument("--force", action="store_true", help="submit again what the journal says was submitted")
    parser.add_argument("--dry-run", action="store_true", help="list the targets without sending anything")
    parser.add_argument("-o", "--output", metavar="FILE", help="write the records to FILE instead of standard output")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.add_argument("--summary", action="store_true", help="print counts and the wall time on standard error")
    return parser


def _headers(args: argparse.Namespace, parser: argparse.ArgumentParser) -> dict[str, str] | None:
    headers: dict[str, str] = {}
    for text in args.header:
        name, colon, value = text.partition(":")
        if not colon or not name.strip():
            parser.error(f"--header {text!r}: expected 'NAME: VALUE'")
        headers[name.strip()] = value.strip()
    for text in args.header_from_env:
        name, equals, variable = text.partition("=")
        if not equals or not name.strip() or not variable:
            parser.error(f"--header-from-env {text!r}: expected NAME=VARIABLE")
        if variable not in os.environ:
            parser.error(f"--header-from-env: the environment variable {variable} is not set")
        headers[name.strip()] = os.environ[variable]
    return headers or None


def _config(args: argparse.Namespace, parser: argparse.ArgumentParser) -> Any:
    if args.config is None:
        return None
    text = args.config
    if text.startswith("@"):
        try:
            with open(text[1:], encoding="utf-8") as handle:
                text = handle.read()
        except OSError as exc:
            parser.error(f"--config: cannot read {text[1:]}: {exc.strerror or exc}")
    try:
        return json.loads(text)
    except ValueError as exc:
        parser.error(f"--config: not JSON: {exc}")


def _request(args: argparse.Namespace, parser: argparse.ArgumentParser) -> Request:
    dependencies = None
    if args.dependencies is not None:
        try:
            dependencies = read_dependencies(args.dependencies)
        except OSError as exc:
            parser.error(f"--dependencies: cannot read {args.dependencies}: {exc.strerror or exc}")
    return Request(args.url, _headers(args, parser), _config(args, parser), dependencies)


class _NoProgress:
    def update(self) -> None:
        pass

    def close(self) -> None:
        pass


def _progress(total: int, quiet: bool) -> Any:
    if quiet or not sys.stderr.isatty():
        return _NoProgress()
    import tqdm  # type: ignore[import-untyped]

    tqdm.tqdm.monitor_interval = 0
    return tqdm.tqdm(total=total, unit="job", file=sys.stderr, dynamic_ncols=True, leave=False)


def _abandon_submissions_under_way() -> None:
    """Ends the process at once when submissions are still waiting on the network: they are
    abandoned (the journal has them in flight), and the interpreter is not shut down around
    threads that are inside a native call."""
    if any(thread.name.startswith("submit-") and thread.is_alive() for thread in threading.enumerate()):
        for stream in (sys.stdout, sys.stderr):
            with contextlib.suppress(OSError, ValueError):
                stream.flush()
        os._exit(EXIT_INTERRUPTED)


def main(argv: Sequence[str]) -> int:
    started = time.perf_counter()
    parser = _parser()
    args = parser.parse_args(argv)
    if refuse_missing_paths(args.paths):
        return EXIT_USAGE
    request = _request(args, parser)
    policy = Policy(args.concurrency, args.rate or None, args.retries, Backoff(args.retry_base), args.force)
    selection = selection_from(args, parser)
    try:
        targets, problems = find_targets(args.paths, args.exclude, selection)
        for problem in problems:
            print(f"vyr-analyze: {problem}", file=sys.stderr)
        with output_file(args.output, parser) as out:
            if args.dry_run:
                for target in targets:
                    out.write(json.dumps({"path": target.path, "method": target.method}).encode() + b"\n")
                return EXIT_FAILED if problems else EXIT_OK
            progress = _progress(len(targets), args.quiet)

            def write(record: dict[str, Any]) -> None:
                out.write(json.dumps(record, ensure_ascii=False).encode("utf-8") + b"\n")
                out.flush()
                progress.update()

            try:
                _, stats, unreadable = submit_targets(targets, request, policy, args.journal, write)
            finally:
                progress.close()
    except JournalError as exc:
        print(f"vyr-analyze: {exc}", file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:
        _abandon_submissions_under_way()
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        silence_standard_output()
        return EXIT_FAILED
    for problem in unreadable:
        print(f"vyr-analyze: {problem}", file=sys.stderr)
    if args.summary:
        stats.write(sys.stderr, len(targets), time.perf_counter() - started)
    return EXIT_FAILED if stats.failed or problems or unreadable else EXIT_OK
