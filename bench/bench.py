"""Benchmark: analysis time of vyr_utils.analyze_python_code against ast.parse alone.

Usage: python bench/bench.py [PATH] [--rounds N] [--limit N] [--small-calls N]

PATH is a directory of Python files (default: the running interpreter's standard library,
without site-packages). All times are CPU time of this process. Each round takes every file in
turn and times, interleaved on that file so that all three see the same machine state:

- `ast.parse` as a user calls it (the cyclic collector as the caller left it, on);
- `ast.parse` with the cyclic collector paused around it;
- `analyze_python_code`.

The order of the three cycles through all six permutations from file to file, so that each
comes first, second and last, and before and after each other one, equally often (whichever
runs later on a file finds its text and the allocator warmer). Each timing includes dropping
the result, as a caller does. The figures of a round are:

- the whole-call ratio: total analysis time over total time of the plain parse;
- the overhead ratio: total analysis time over total time of the paused parse, which shows
  what the analysis itself costs when the collector helps neither side.

The benchmark prints the median of each over the rounds, then the fixed cost per call of a few
tiny sources (analysis time minus parse time, in microseconds, the median of several batches),
the files per second of the analysis, and peak memory: the largest traced allocation peak of
one `ast.parse` against that of one `analyze_python_code` over the largest files (tracemalloc),
and the process's maximum resident size.
"""

from __future__ import annotations

import argparse
import ast
import gc
import itertools
import resource
import statistics
import sys
import sysconfig
import time
import tracemalloc
from pathlib import Path
from typing import Callable

import vyr_utils

# Tiny sources whose per-call cost over ast.parse is reported: the fixed cost of a call.
SMALL_SOURCES = (
    ("empty", ""),
    ("x = 1", "x = 1\n"),
    ("one-line function", "def f(a):\n    return a\n"),
)

clock = time.process_time_ns


def default_corpus() -> Path:
    return Path(sysconfig.get_paths()["stdlib"])


def collect_sources(root: Path, limit: int | None) -> list[tuple[str, str]]:
    """(path, text) of every file under root that reads as UTF-8, parses and analyses.

    A source the analysis refuses with an exception (one nested deeper than the native
    stack allows raises RecursionError) is left out, so that one odd file of a corpus does
    not end the run; each one is named on stderr.
    """
    sources: list[tuple[str, str]] = []
    for path in sorted(root.rglob("*.py")):
        if "site-packages" in path.parts or "dist-packages" in path.parts:
            continue
        try:
            text = path.read_bytes().decode("utf-8-sig")
            ast.parse(text)
        except (UnicodeDecodeError, SyntaxError, ValueError, RecursionError, MemoryError, OSError):
            continue
        try:
            vyr_utils.analyze_python_code(text, str(path))
        except Exception as exc:  # noqa: BLE001 - any refusal leaves the file out
            print(f"left out {path}: {type(exc).__name__}: {exc}", file=sys.stderr)
            continue
        sources.append((str(path), text))
        if limit is not None and len(sources) >= limit:
            break
    return sources


def parse_plain(text: str, path: str) -> None:
    ast.parse(text)


def parse_paused(text: str, path: str) -> None:
    # The collector was on when the round started; a paused parse turns it back on after.
    gc.disable()
    try:
        ast.parse(text)
    finally:
        gc.enable()


def analyze(text: str, path: str) -> None:
    vyr_utils.analyze_python_code(text, path)


# The three timed calls; totals[i] sums the time of OPERATIONS[i].
OPERATIONS: tuple[Callable[[str, str], None], ...] = (parse_plain, parse_paused, analyze)
ORDERS = list(itertools.permutations(range(len(OPERATIONS))))


def run_round(sources: list[tuple[str, str]]) -> list[int]:
    """Total CPU nanoseconds of each operation over all sources."""
    totals = [0] * len(OPERATIONS)
    for index, (path, text) in enumerate(sources):
        for which in ORDERS[index % len(ORDERS)]:
            operation = OPERATIONS[which]
            start = clock()
            operation(text, path)
            totals[which] += clock() - start
    return totals


def fixed_costs(calls: int, batches: int) -> list[tuple[str, float]]:
    """(label, microseconds) of analysis time minus parse time per call of each tiny source."""
    results = []
    for label, text in SMALL_SOURCES:
        differences = []
        for _ in range(batches):
            start = clock()
            for _ in range(calls):
                ast.parse(text)
            middle = clock()
            for _ in range(calls):
                vyr_utils.analyze_python_code(text, None)
            end = clock()
            differences.append(((end - middle) - (middle - start)) / calls / 1000)
        results.append((label, statistics.median(differences)))
    return results


def traced_peak(call: Callable[[], object]) -> int:
    """Peak bytes traced while `call` runs and its result is still held."""
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        result = call()
        _, peak = tracemalloc.get_traced_memory()
        del result
    finally:
        tracemalloc.stop()
    return peak


def peak_memory(sources: list[tuple[str, str]], files: int = 10) -> tuple[int, int, float]:
    """Over the largest files: the largest traced peak of one ast.parse and of one
    analyze_python_code, and the largest ratio of the two on one file."""
    parse_peaks, analyze_peaks = [], []
    for path, text in sorted(sources, key=lambda item: len(item[1]), reverse=True)[:files]:
        # The least of three: a one-off allocation of the interpreter (a cache growing) may
        # fall into any one of them.
        parse_peaks.append(min(traced_peak(lambda: ast.parse(text)) for _ in range(3)))
        analyze_peaks.append(min(traced_peak(lambda: vyr_utils.analyze_python_code(text, path)) for _ in range(3)))
    worst = max(analyze / parse for parse, analyze in zip(parse_peaks, analyze_peaks))
    return max(parse_peaks), max(analyze_peaks), worst


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", type=Path, default=None, help="corpus directory")
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    parser.add_argument("--limit", type=int, default=None, help="use at most N files")
    parser.add_argument(
        "--small-calls", type=int, default=2000, help="calls per batch of each tiny source (default 2000)"
    )
    args = parser.parse_args(argv)

    root = args.path or default_corpus()
    sources = collect_sources(root, args.limit)
    if not sources:
        print(f"no parseable Python files under {root}", file=sys.stderr)
        return 1
    size = sum(len(text.encode("utf-8")) for _, text in sources)

    gc.enable()
    run_round(sources[: min(len(sources), 50)])  # warm caches and the allocator
    whole, overhead, analyze_times = [], [], []
    for _ in range(max(1, args.rounds)):
        plain_ns, paused_ns, analyze_ns = run_round(sources)
        whole.append(analyze_ns / plain_ns)
        overhead.append(analyze_ns / paused_ns)
        analyze_times.append(analyze_ns / 1e9)
    small = fixed_costs(max(1, args.small_calls), batches=7)
    parse_peak, analyze_peak, worst_peak_ratio = peak_memory(sources)
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    print(f"corpus: {root} ({len(sources)} files, {size / 1e6:.1f} MB)")
    print(f"python: {sys.version.split()[0]}; clock: CPU time, interleaved per file")
    print(f"rounds: {len(whole)}; ratios: {', '.join(f'{r:.3f}' for r in whole)}")
    print(f"median ratio analyze_python_code / ast.parse: {statistics.median(whole):.3f}")
    print(f"overhead ratios: {', '.join(f'{r:.3f}' for r in overhead)}")
    print(f"median ratio analyze_python_code / ast.parse with the collector paused: {statistics.median(overhead):.3f}")
    for label, micros in small:
        print(f"fixed cost per call over ast.parse, {label}: {micros:+.2f} us")
    print(f"analysis throughput: {len(sources) / statistics.median(analyze_times):.0f} files/s")
    print(
        f"peak traced memory of one call (largest files): ast.parse {parse_peak / 2**20:.1f} MiB, "
        f"analyze_python_code {analyze_peak / 2**20:.1f} MiB ({analyze_peak / parse_peak:.3f}); "
        f"largest ratio on one file {worst_peak_ratio:.3f}"
    )
    print(f"peak memory (max RSS): {peak_kib / 1024:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
