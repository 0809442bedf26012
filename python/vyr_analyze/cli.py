"""Command line: vyr-analyze PATH... [options]; vyr-analyze imports PATH... (see
vyr_analyze.imports) for the import lines of each function's test-generation job; and
vyr-analyze submit URL PATH... (see vyr_analyze.submit) to submit those jobs.

One file named on the command line: its document is printed as JSON (`--pretty` indents it,
`--method NAME` prints the record of one function or method instead). Folders, or several paths:
every Python file found is analysed, in worker processes, and printed as JSON Lines, one
`{"path": ..., "document": ...}` record per line in sorted path order, each written as soon as
its turn comes. Values JSON cannot hold are printed as their repr (see vyr_analyze.output).

Exit status: 0 when every file was analysed, 1 when some file could not be read, parsed or
analysed (every other file is still analysed; the run ends with a line on standard error that
counts them), 2 on a usage error (a PATH that does not exist included: nothing is analysed), 130
after Ctrl-C (what was written until then is whole).
"""

from __future__ import annotations

import argparse
import contextlib
import os
import signal
import sys
import time
from collections.abc import Iterator, Sequence
from typing import Any

import vyr_utils

from vyr_analyze.commandline import missing_paths, output_file, silence_standard_output
from vyr_analyze.discovery import SKIPPED_FOLDERS, VIRTUAL_ENVIRONMENT_MARKER, find_python_files
from vyr_analyze.output import document_text
from vyr_analyze.scheduling import StopRequest, WorkerPool, analyse_here, in_path_order, shared_output, usable_cores
from vyr_analyze.summary import Summary, tally
from vyr_analyze.worker import analyze_document, guarded

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130
DEFAULT_CACHE_MB = 1024  # the cache's size bound


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


_EPILOG = f"""\
A folder is walked for *.py files, leaving out:
  hidden folders (a name starting with ".")
  virtual environments (a folder holding {VIRTUAL_ENVIRONMENT_MARKER})
  folders named {", ".join(sorted(SKIPPED_FOLDERS))}
    (the default names: --no-default-excludes walks these)
  what the .gitignore files exclude (of the tree, and of the repository around it)
  what --exclude patterns match
--summary counts the folders left out by each rule.

exit status:
  0    every file was analysed
  1    some file could not be read, parsed or analysed, or some folder could not be read
       (every other file is still analysed; a failed file's record holds its error)
  2    usage error, or a PATH that does not exist (nothing is analysed)
  130  interrupted (Ctrl-C); the lines written until then are whole

A run over folders or several files keeps each file's record in a cache (one SQLite
database in the user's cache folder, or --cache-dir): a later run analyses only the files
whose bytes, path text, module build or interpreter differ, and writes the same bytes.
vyr-analyze cache info | clear: what the cache holds, or remove it.

vyr-analyze imports --help: the import lines of each function's test-generation job.
vyr-analyze submit --help: submit those jobs.
"""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vyr-analyze",
        description="Analyse Python files with vyr_utils and print the results as JSON: one file as\n"
                    "one document, folders and several files as JSON Lines (one record per file).",
        epilog=_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("paths", nargs="*", metavar="PATH", help="a Python file or a folder to walk for *.py files")
    parser.add_argument("--method", metavar="NAME", help="analyse only the function or method NAME (one file)")
    parser.add_argument("--pretty", action="store_true", help="indent the JSON output (one file)")
    parser.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                        help="leave out what this gitignore-style pattern matches in walked folders (repeatable)")
    parser.add_argument("--no-default-excludes", dest="default_excludes", action="store_false",
                        help=f"walk the folders named {', '.join(sorted(SKIPPED_FOLDERS))} too "
                             "(hidden folders and virtual environments stay out)")
    parser.add_argument("-o", "--output", metavar="FILE", help="write the output to FILE instead of standard output")
    parser.add_argument("--jobs", type=_positive, default=None, metavar="N",
                        help="analyse in N worker processes (default: the number of usable cores; 1: no workers)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="analyse on the Dask cluster whose scheduler is at ADDRESS instead of local worker "
                             "processes, or on a local cluster of N worker processes with local:N (needs the "
                             "dask extra: pip install 'vyr_utils[dask]')")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.add_argument("--summary", action="store_true",
                        help="print a table of counts (cache hits and misses included) and the wall time "
                             "on standard error at the end")
    parser.add_argument("--cache-dir", metavar="DIR",
                        help="keep the cache of records in DIR (default: vyr-analyze in the user's cache folder)")
    parser.add_argument("--no-cache", dest="cache", action="store_false",
                        help="analyse every file, neither reading nor writing the cache")
    parser.add_argument("--cache-max-mb", type=_positive, default=DEFAULT_CACHE_MB, metavar="N",
                        help="past N MB the least recently used entries are dropped "
                             "(default: %d)" % DEFAULT_CACHE_MB)
    parser.add_argument("--machine-info", action="store_true",
                        help="print the description of this machine as JSON instead (takes no PATH)")
    return parser


def _leave_quietly_on_broken_pipe() -> int:
    silence_standard_output()
    return EXIT_FAILED


def _machine_info(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    try:
        info = vyr_utils.get_machine_info()
    except NotImplementedError as exc:
        print(f"vyr-analyze: machine information is not available: {exc}", file=sys.stderr)
        return EXIT_FAILED
    with output_file(args.output, parser) as out:
        out.write((document_text(info, 2 if args.pretty else None) + "\n").encode("utf-8"))
    return EXIT_OK


def _one_file(args: argparse.Namespace, parser: argparse.ArgumentParser, summary: Summary) -> tuple[int, str | None]:
    """The exit status, and the line that ends the run when the file failed (naming it)."""
    path = args.paths[0]
    if args.method is not None:
        result = guarded(vyr_utils.analyze_specific_method, path, args.method)
    else:
        result = analyze_document(path)
        summary.add(tally(result))
    indent = 2 if args.pretty else None
    with output_file(args.output, parser) as out:
        if out is sys.stdout.buffer:
            sys.stdout.write(document_text(result, indent, sys.stdout.encoding) + "\n")
            sys.stdout.flush()
        else:
            out.write((document_text(result, indent) + "\n").encode("utf-8"))
    if result.get("success", False):
        return EXIT_OK, None
    return EXIT_FAILED, f"{path}: {result.get('error', 'failed')}"


class _NoProgress:
    def __enter__(self) -> _NoProgress:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        pass

    def update(self) -> None:
        pass


def _progress_bar(total: int, quiet: bool) -> Any:
    """Files done, files per second and the time left, on standard error when it is a terminal."""
    if quiet or not sys.stderr.isatty():
        return _NoProgress()
    import tqdm  # only when shown: it takes longer to import than a small run takes

    tqdm.tqdm.monitor_interval = 0  # no monitor thread
    return tqdm.tqdm(total=total, unit="file", file=sys.stderr, dynamic_ncols=True, leave=False)


class _Warnings:
    """Warnings about the cache, from this process and the workers: the first one is shown, as
    the cache is off from then on."""

    def __init__(self) -> None:
        self.given = False

    def __call__(self, text: str) -> None:
        if not self.given:
            self.given = True
            print(f"vyr-analyze: {text}", file=sys.stderr, flush=True)


@contextlib.contextmanager
def _cluster(address: str | None) -> Iterator[Any]:
    """The Dask cluster of --scheduler for the length of the run; None without it."""
    if address is None:
        yield None
        return
    from vyr_analyze.cluster import Cluster

    with Cluster(address) as cluster:
        yield cluster


def _many_files(args: argparse.Namespace, parser: argparse.ArgumentParser, summary: Summary) -> tuple[int, str | None]:
    """The exit status, and the line that ends the run when files failed (counting them)."""
    jobs = args.jobs or usable_cores()
    workers = jobs if jobs > 1 and args.scheduler is None else 0  # --jobs 1 forks nothing
    warn = _Warnings()
    settings = here = None
    # On a cluster the cache is this process's alone: it serves what it has and keeps what the
    # workers send back, which need no access to it.
    if args.cache:
        from vyr_analyze import cache

        # Opened and closed before the workers are made: each of them opens its own connection.
        settings = cache.open_for_run(args.cache_dir or cache.default_directory(), warn)
        if settings is not None:
            here = cache.Cache(settings, warn)
            summary.cache = True
    stop = StopRequest()
    previous_handler = signal.signal(signal.SIGINT, stop)
    try:
        with output_file(args.output, parser) as out, \
                WorkerPool(workers, shared_output(out) if workers else None, settings, warn) as pool, \
                _cluster(args.scheduler) as cluster:
            discovery = find_python_files(args.paths, args.exclude, args.default_excludes)
            summary.folders, summary.skipped_folders = discovery.folders, discovery.skipped
            for problem in discovery.problems:
                print(f"vyr-analyze: {problem}", file=sys.stderr)
            files = discovery.files
            if not files:
                print(f"vyr-analyze: no Python files in {', '.join(args.paths)}", file=sys.stderr)
            with _progress_bar(len(files), args.quiet) as progress:
                if cluster is not None:
                    results = cluster.analyse(files, stop, here)
                elif workers:
                    results = pool.analyse(files, stop, here)
                else:
                    results = analyse_here(enumerate(files), stop, here)
                with contextlib.closing(results):
                    for record, counts in in_path_order(results):
                        if record is not None:  # None: a worker wrote it
                            out.write(record)
                            out.flush()
                        summary.add(counts)
                        progress.update()
    finally:
        signal.signal(signal.SIGINT, previous_handler)
        if here is not None:
            here.close()
    if settings is not None and not warn.given and not stop.requested:
        cache.finish_run(settings, summary.cache_hits, summary.cache_misses,
                         args.cache_max_mb * 1_000_000, warn)
    if stop.requested:
        return EXIT_INTERRUPTED, None
    closing = summary.failure_line(args.output) if summary.failed else None
    return (EXIT_FAILED if summary.failed or discovery.problems else EXIT_OK), closing


def main(argv: Sequence[str] | None = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    # Subcommands; a folder of such a name is still reached as ./imports, ./submit or ./cache.
    if arguments[:1] == ["imports"]:
        from vyr_analyze import imports

        return imports.main(arguments[1:])
    if arguments[:1] == ["submit"]:
        from vyr_analyze import submit

        return submit.main(arguments[1:])
    if arguments[:1] == ["cache"]:
        from vyr_analyze import cache

        return cache.command(arguments[1:])
    started = time.perf_counter()
    parser = _parser()
    args = parser.parse_args(arguments)
    if args.machine_info:
        if args.paths:
            parser.error("--machine-info takes no PATH")
        return _machine_info(args, parser)
    if not args.paths:
        parser.error("a PATH is needed (a Python file or a folder)")
    missing = missing_paths(args.paths)
    if missing:
        for line in missing:
            print(f"vyr-analyze: {line}", file=sys.stderr)
        return EXIT_USAGE
    one_file = len(args.paths) == 1 and not os.path.isdir(args.paths[0])
    if not one_file and (args.method is not None or args.pretty):
        parser.error("--method and --pretty apply to a single file")
    if args.scheduler is not None:
        from vyr_analyze.cluster import SchedulerError, check_available

        try:
            check_available(args.scheduler)
        except SchedulerError as exc:
            parser.error(str(exc))
    summary = Summary()
    closing = None
    try:
        status, closing = _one_file(args, parser, summary) if one_file else _many_files(args, parser, summary)
    except BrokenPipeError:
        status = _leave_quietly_on_broken_pipe()
    except KeyboardInterrupt:
        status = EXIT_INTERRUPTED
    if args.summary and status != EXIT_INTERRUPTED:
        summary.write(sys.stderr, time.perf_counter() - started)
    if closing is not None:
        print(f"vyr-analyze: {closing}", file=sys.stderr)
    return status
