"""Benchmark of the command line over a whole tree: worker scaling, the cost of writing and the
cache of records.

Usage: python bench/cli_scaling.py [PATH] [--rounds N] [--jobs N] [--parts scaling,writing,cache]
                                   [--scheduler ADDRESS]

PATH is a folder of Python files (default: the running interpreter's standard library).

Scaling: `vyr-analyze PATH --jobs 1` and `--jobs N` (default 2), each run `rounds` times in
alternation with the JSON Lines written to a temporary file and without the cache; the figures
are the files per second of wall time (start-up and file discovery included), their median and
best, and the ratios of the medians and of the bests, and the CPU time of each run (its process
and workers together). On a shared machine other work only ever slows a run down, so the best
runs are the ones least disturbed; CPU times vary less with the machine's load than wall times.

Cluster (with --scheduler ADDRESS, e.g. local:2): `--scheduler ADDRESS` beside `--jobs N`, in
alternation, both without the cache, their files per second and the ratio of the medians; nothing
else is measured then.

Writing: in this process, file by file, the CPU time of the analysis and of writing its JSON
Lines record (serialization and the write to a temporary file), both with the collector paused
as the command line runs them; the figure is the writing time as a share of the analysis time.

Cache: on a copy of the tree's Python files (left alone for longer than a stat needs to vouch
for a file's bytes, as a working tree mostly is), at `--jobs 1`, in alternation: a run with
`--no-cache` and a cold run with a new, empty cache, back to back; then warm runs on the last
cache. The figures are the cold run's cost in wall and CPU time over `--no-cache` (the median of
the rounds' ratios, and the ratio of the bests), the cold run's own cache work measured apart in
this process (hashing, compressing, writing the database, less the reading and decoding that the
analysis then leaves to the cache), which a busy machine disturbs less than two whole runs; the
warm run's files per second over the cold run's, what the warm run's time goes to (start-up,
discovery, look-ups with decompression, writing the records, measured apart in this process),
the cache's size over the JSON Lines' size, and the cache misses of a run after one file of the
copy changed.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import zstandard

from vyr_analyze import cache
from vyr_analyze.discovery import find_python_files
from vyr_analyze.output import record_line
from vyr_analyze.scheduling import usable_cores
from vyr_analyze.worker import analyze_document, collector_paused


def default_corpus() -> Path:
    return Path(sysconfig.get_paths()["stdlib"])


def _children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_cli(root: Path, jobs: int, output: str, *options: str) -> tuple[float, float, str]:
    """Wall seconds, CPU seconds (the process and its workers) and standard error of a run."""
    cpu = _children_cpu()
    start = time.perf_counter()
    result = subprocess.run(
        [sys.executable, "-m", "vyr_analyze", str(root), "--jobs", str(jobs), "--quiet", "-o", output, *options],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    cpu = _children_cpu() - cpu
    if result.returncode not in (0, 1):  # 1: some file of the tree failed to parse, as expected
        raise SystemExit(f"vyr-analyze --jobs {jobs} {' '.join(options)} failed ({result.returncode}): {result.stderr}")
    return seconds, cpu, result.stderr


def files_per_second(root: Path, jobs: int, output: str, *options: str) -> tuple[float, int, float]:
    """Files per second of wall time, files, CPU seconds of the run (of the processes it waited
    for: a Dask cluster's worker processes are not among them)."""
    cpu = _children_cpu()
    start = time.perf_counter()
    result = subprocess.run(
        [sys.executable, "-m", "vyr_analyze", str(root), "--jobs", str(jobs), "--quiet", "--no-cache", "-o", output,
         *options],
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


def copy_of_python_files(root: Path, folder: Path) -> Path:
    """The Python files a walk of root finds, copied below folder with their relative paths."""
    copy = folder / "tree"
    for path in find_python_files([str(root)]).files:
        target = copy / Path(path).relative_to(root)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
    return copy


def _summary_row(stderr: str, label: str) -> int:
    for line in stderr.splitlines():
        if line.startswith(label + "  "):
            return int(line.split()[-1])
    raise SystemExit(f"no {label!r} in the summary: {stderr}")


def warm_time_parts(tree: Path, database: str) -> dict[str, float]:
    """Seconds of the parts of a warm run, each measured apart in this process: discovery, the
    look-ups (each file's stat, its rows and the decompression of its value), the decompression
    alone, and writing the records."""
    parts = {}
    start = time.perf_counter()
    files = find_python_files([str(tree)]).files
    parts["discovery"] = time.perf_counter() - start
    served = cache.Cache(cache.Settings(database, cache.build_id(), 0), print)
    start = time.perf_counter()
    probes = [served.probe(path) for path in files]
    parts["look-ups"] = time.perf_counter() - start
    records = [probe.hit[0] for probe in probes if probe is not None and probe.hit is not None]
    connection = sqlite3.connect(database)
    values = [row[0] for row in connection.execute("SELECT value FROM blobs")]
    connection.close()
    decompressor = zstandard.ZstdDecompressor()
    start = time.perf_counter()
    for value in values:
        decompressor.decompress(value)
    parts["of which decompression"] = time.perf_counter() - start
    with tempfile.NamedTemporaryFile(dir=tree.parent) as sink:
        start = time.perf_counter()
        for record in records:
            sink.write(record)
        sink.flush()
        parts["writing"] = time.perf_counter() - start
    return parts


def cold_work_parts(files: list[str], output: str, folder: Path) -> dict[str, float]:
    """CPU seconds of what a cold run with the cache does besides the analysis, each part measured
    apart in this process: hashing the files' bytes, compressing the records and writing them to
    a new database; and, to subtract, reading and decoding the files, which the cache does in
    place of the analysis (the analysis is then made from that text)."""
    clock = time.process_time
    with open(output, "rb") as handle:
        records = handle.readlines()
    parts = {}
    start = clock()
    contents = [Path(path).read_bytes() for path in files]
    texts = [cache.utf8_text(content) for content in contents]
    parts["reading and decoding (saved)"] = clock() - start
    del texts
    start = clock()
    digests = [hashlib.sha256(content).digest() for content in contents]
    parts["hashing"] = clock() - start
    compressor = zstandard.ZstdCompressor(level=cache.COMPRESSION_LEVEL, write_checksum=True)
    start = clock()
    values = [compressor.compress(record) for record in records]
    parts["compressing"] = clock() - start
    settings = cache.open_for_run(str(folder / "parts-cache"), print)
    assert settings is not None
    writer = cache.Cache(settings, print)
    start = clock()
    for digest, path, value in zip(digests, files, values):
        writer.entries.append((digest, path.encode(), value))
        if len(writer.entries) == cache.FLUSH_ENTRIES:
            writer.flush()
    writer.close()
    parts["writing the database"] = clock() - start
    return parts


def cache_figures(root: Path, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        tree = copy_of_python_files(root, folder)
        time.sleep(cache.SETTLED_NS / 1e9 + 0.5)  # as old as the files of a working tree
        output = str(folder / "out.jsonl")
        plain: list[tuple[float, float]] = []
        cold: list[tuple[float, float]] = []
        for number in range(rounds):
            # Each pair runs back to back, in turns first and second, so that a change in the
            # machine's load falls on both alike.
            runs = [lambda: plain.append(run_cli(tree, 1, output, "--no-cache")[:2]),
                    lambda: cold.append(run_cli(tree, 1, output, "--cache-dir", str(folder / f"cache-{number}"))[:2])]
            for run in runs[:: 1 if number % 2 == 0 else -1]:
                run()
        files = find_python_files([str(tree)]).files
        jsonl_size = os.path.getsize(output)
        directory = str(folder / f"cache-{rounds - 1}")
        database = cache.database_path(directory)
        cache_size = sum(os.path.getsize(database + suffix)
                         for suffix in ("", "-wal") if os.path.exists(database + suffix))
        warm = [run_cli(tree, 1, output, "--cache-dir", directory)[:2] for _ in range(rounds)]
        empty = folder / "empty"
        empty.mkdir()
        start_up = run_cli(empty, 1, str(folder / "empty.jsonl"), "--cache-dir", directory)[0]
        parts = warm_time_parts(tree, database)
        cold_parts = cold_work_parts(files, output, folder)
        with open(files[len(files) // 2], "a", encoding="utf-8") as handle:
            handle.write("\n# changed\n")
        one_changed = run_cli(tree, 1, output, "--cache-dir", directory, "--summary")

    def median(values: list[tuple[float, float]], which: int) -> float:
        return statistics.median(value[which] for value in values)

    def best(values: list[tuple[float, float]], which: int) -> float:
        return min(value[which] for value in values)

    print(f"cache: {len(files)} files copied from {root}; rounds: {rounds}; --jobs 1")
    for label, values in (("--no-cache", plain), ("cold cache", cold), ("warm cache", warm)):
        print(f"  {label:<11} {len(files) / median(values, 0):7.0f} files/s (median wall {median(values, 0):.2f} s, "
              f"best {best(values, 0):.2f} s); CPU {median(values, 1):.2f} s (median), {best(values, 1):.2f} s (least)")
    pairs = {which: statistics.median(c[which] / p[which] for c, p in zip(cold, plain)) for which in (0, 1)}
    print(f"  cold with the cache over --no-cache: wall {pairs[0]:.3f}x, CPU {pairs[1]:.3f}x (medians of the "
          f"rounds' ratios); bests: wall {best(cold, 0) / best(plain, 0):.3f}x, CPU {best(cold, 1) / best(plain, 1):.3f}x")
    saved = cold_parts.pop("reading and decoding (saved)")
    own = sum(cold_parts.values())
    print(f"  a cold run's own cache work, its parts measured apart: {own:.3f} s CPU ("
          + ", ".join(f"{part} {seconds:.3f} s" for part, seconds in cold_parts.items())
          + f"), less {saved:.3f} s of reading and decoding the analysis no longer does: "
          f"{(own - saved) / best(plain, 1):.1%} of the least CPU of --no-cache")
    print(f"  warm over cold: {median(cold, 0) / median(warm, 0):.1f}x the files per second (medians; "
          f"best runs {best(cold, 0) / best(warm, 0):.1f}x)")
    print(f"  a warm run's time, its parts measured apart: start-up of an empty run {start_up:.3f} s, "
          + ", ".join(f"{part} {seconds:.3f} s" for part, seconds in parts.items()))
    print(f"  cache size {cache_size / 1e6:.1f} MB, JSON Lines {jsonl_size / 1e6:.1f} MB: "
          f"{cache_size / jsonl_size:.3f}x")
    print(f"  one file changed: {_summary_row(one_changed[2], 'cache misses')} cache misses, "
          f"{_summary_row(one_changed[2], 'cache hits')} hits, {one_changed[0]:.2f} s")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", type=Path, default=None, help="corpus folder")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each --jobs value (default 3)")
    parser.add_argument("--jobs", type=int, default=2, help="worker processes to compare with one (default 2)")
    parser.add_argument("--parts", default="scaling,writing,cache",
                        help="which parts to measure, comma-separated (default: scaling,writing,cache)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="compare a run on this Dask scheduler (or local:N) with --jobs N instead")
    args = parser.parse_args(argv)
    root = args.path or default_corpus()
    if args.scheduler:
        cluster_overhead(root, args.scheduler, args.jobs, max(1, args.rounds))
        return 0
    parts = set(args.parts.split(","))
    if "scaling" in parts:
        scaling(root, args.jobs, max(1, args.rounds))
    if "writing" in parts:
        writing_share(root)
    if "cache" in parts:
        cache_figures(root, max(1, args.rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
