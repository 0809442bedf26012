"""Benchmark: analysis time of vyr_utils.analyze_python_code against ast.parse alone.

Usage: python bench/bench.py [PATH] [--rounds N] [--limit N]

PATH is a directory of Python files (default: the running interpreter's standard library,
without site-packages). Each round times ast.parse and analyze_python_code over the same
sources, interleaved file by file so that both see the same machine state. The figure of a
round is its total analysis time over its total parse time; the benchmark prints the median
of the rounds, the files per second of the analysis and the process's peak memory.
"""

from __future__ import annotations

import argparse
import ast
import os
import resource
import statistics
import sys
import sysconfig
import time
from pathlib import Path

import vyr_utils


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


def run_round(sources: list[tuple[str, str]]) -> tuple[float, float]:
    parse_time = analyze_time = 0.0
    clock = time.perf_counter
    for path, text in sources:
        start = clock()
        ast.parse(text)
        middle = clock()
        vyr_utils.analyze_python_code(text, path)
        end = clock()
        parse_time += middle - start
        analyze_time += end - middle
    return parse_time, analyze_time


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", type=Path, default=None, help="corpus directory")
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    parser.add_argument("--limit", type=int, default=None, help="use at most N files")
    args = parser.parse_args(argv)

    root = args.path or default_corpus()
    sources = collect_sources(root, args.limit)
    if not sources:
        print(f"no parseable Python files under {root}", file=sys.stderr)
        return 1
    size = sum(len(text.encode("utf-8")) for _, text in sources)

    run_round(sources[: min(len(sources), 50)])  # warm caches and the allocator
    ratios, analyze_times = [], []
    for _ in range(max(1, args.rounds)):
        parse_time, analyze_time = run_round(sources)
        ratios.append(analyze_time / parse_time)
        analyze_times.append(analyze_time)

    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"corpus: {root} ({len(sources)} files, {size / 1e6:.1f} MB)")
    print(f"rounds: {len(ratios)}; ratios: {', '.join(f'{r:.3f}' for r in ratios)}")
    print(f"median ratio analyze_python_code / ast.parse: {statistics.median(ratios):.3f}")
    print(f"analysis throughput: {len(sources) / statistics.median(analyze_times):.0f} files/s")
    print(f"peak memory (max RSS): {peak_kib / 1024:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
