"""Benchmark of the command line over a whole tree: worker scaling and the cost of writing.

Usage: python bench/cli_scaling.py [PATH] [--rounds N] [--jobs N] [--scheduler ADDRESS]

PATH is a folder of Python files (default: the running interpreter's standard library).

Scaling: `vyr-analyze PATH --jobs 1` and `--jobs N` (default 2), each run `rounds` times in
alternation with the JSON Lines written to a temporary file; the figures are the files per
second of wall time (start-up and file discovery included), their median and best, and the
ratios of the medians and of the bests, and the CPU time of each run (its process and workers
together). On a shared machine other work only ever slows a run down, so the best runs are the
ones least disturbed; CPU times vary less with the machine's load than wall times.

Cluster (with --scheduler ADDRESS, e.g. local:2): `--scheduler ADDRESS` beside `--jobs N`, in
alternation, their files per second and the ratio of the medians; nothing else is measured then.

Writing: in this process, file by file, the CPU time of the analysis and of writing its JSON
Lines record (serialization and the write to a temporary file), both with the collector paused
as the command line runs them; the figure is the writing time as a share of the analysis time.
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from vyr_analyze.discovery import find_python_files
from vyr_analyze.output import record_line
from vyr_analyze.scheduling import usable_cores
from vyr_analyze.worker import analyze_document, collector_paused


def default_corpus() -> Path:
    return Path(sysconfig.get_paths()["stdlib"])


def _children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def files_per_second(root: Path, jobs: int, output: str, *options: str) -> tuple[float, int, float]:
    """Files per second of wall time, files, CPU seconds of the run (of the processes it waited
    for: a Dask cluster's worker processes are not among them)."""
    cpu = _children_cpu()
    start = time.perf_counter()
    result = subprocess.run(
        [sys.executable, "-m", "vyr_analyze", str(root), "--jobs", str(jobs), "--quiet", "-o", output, *options],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    cpu = _children_cpu() - cpu
    if result.returncode not in (0, 1):  # 1: some file of the tree failed to parse, as expected
        raise SystemExit(f"vyr-analyze --jobs {jobs} {' '.join(options)} failed ({result.returncode}): "
                         f"{result.stderr}")
    with open(output, "rb") as handle:
        files = sum(1 for _ in handle)
    return files / seconds, files, cpu


def scaling(root: Path, jobs: int, rounds: int) -> None:
    rates: dict[int, list[float]] = {1: [], jobs: []}
    cpu: dict[int, list[float]] = {1: [], jobs: []}
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "out.jsonl")
        for _ in range(rounds):
            for count in rates:
                rate, files, seconds = files_per_second(root, count, output)
                rates[count].append(rate)
                cpu[count].append(seconds)
    print(f"corpus: {root} ({files} files); rounds: {rounds}")
    for count, values in rates.items():
        print(f"--jobs {count}: {', '.join(f'{v:.0f}' for v in values)} files/s "
              f"(median {statistics.median(values):.0f}, best {max(values):.0f}); "
              f"CPU {statistics.median(cpu[count]):.2f} s (median), {min(cpu[count]):.2f} s (least)")
    median = statistics.median(rates[jobs]) / statistics.median(rates[1])
    best = max(rates[jobs]) / max(rates[1])
    print(f"scaling --jobs {jobs} / --jobs 1: {median:.2f}x of the medians, {best:.2f}x of the bests "
          f"(usable cores: {usable_cores()})")


def cluster_overhead(root: Path, scheduler: str, jobs: int, rounds: int) -> None:
    """`--scheduler` beside `--jobs N` with the local worker pool, in alternation; the cluster's
    start (a local one's processes included) counts, as it does for a user."""
    rates: dict[str, list[float]] = {f"--jobs {jobs}": [], f"--scheduler {scheduler}": []}
    with tempfile.TemporaryDirectory() as folder:
        outputs = {name: os.path.join(folder, f"{n}.jsonl") for n, name in enumerate(rates)}
        for _ in range(rounds):
            for name in rates:
                options = ("--scheduler", scheduler) if name.startswith("--scheduler") else ()
                rate, files, _ = files_per_second(root, jobs, outputs[name], *options)
                rates[name].append(rate)
        same = open(outputs[f"--jobs {jobs}"], "rb").read() == open(outputs[f"--scheduler {scheduler}"], "rb").read()
    print(f"corpus: {root} ({files} files); rounds: {rounds}; outputs identical: {same}")
    for name, values in rates.items():
        print(f"{name}: {', '.join(f'{v:.0f}' for v in values)} files/s (median {statistics.median(values):.0f})")
    local, cluster = (statistics.median(values) for values in rates.values())
    print(f"cluster / local pool: {cluster / local:.2f}x of the medians")


def writing_share(root: Path) -> None:
    clock = time.process_time
    analysis = writing = 0.0
    size = 0
    files = find_python_files([str(root)]).files
    with tempfile.TemporaryFile() as sink:
        for path in files:
            with collector_paused():
                start = clock()
                document = analyze_document(path)
                middle = clock()
                size += sink.write(record_line(path, document))
                end = clock()
            del document
            analysis += middle - start
            writing += end - middle
    print(f"writing: {len(files)} records, {size / 1e6:.0f} MB of JSON Lines")
    print(f"analysis {analysis:.2f} s CPU, writing {writing:.2f} s CPU: writing adds {writing / analysis:.1%}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", type=Path, default=None, help="corpus folder")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each --jobs value (default 3)")
    parser.add_argument("--jobs", type=int, default=2, help="worker processes to compare with one (default 2)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="compare a run on this Dask scheduler (or local:N) with --jobs N instead")
    args = parser.parse_args(argv)
    root = args.path or default_corpus()
    if args.scheduler:
        cluster_overhead(root, args.scheduler, args.jobs, max(1, args.rounds))
        return 0
    scaling(root, args.jobs, max(1, args.rounds))
    writing_share(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
