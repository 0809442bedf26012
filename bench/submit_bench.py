"""Benchmark of `vyr-analyze submit`: jobs per second by concurrency, and the journal's cost.

Usage: python bench/submit_bench.py [--targets N] [--delay SECONDS] [--rounds N]

Throughput: the example project (examples/shop) copied until it has at least N targets
(default 200) is submitted to the test server (python -m vyr_analyze.testserver) answering after
`delay` (default 50 ms), with concurrency 1 and 8, in alternation, each round with a new journal.
The figure is the jobs per second of the submission itself (targets found beforehand; the
dependency search, the journal and every request included), the median of the rounds, and
the ratio of the medians.

Journal: the cost per job of what a run writes to the journal for a target (its pending row,
the claim and the outcome, each a transaction of its own), measured without any network.
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from vyr_analyze.journal import Journal
from vyr_analyze.retries import Backoff
from vyr_analyze.submit import Policy, Request, submit_targets
from vyr_analyze.targets import find_targets

ROOT = Path(__file__).resolve().parents[1]


def replicated_project(base: Path, targets: int) -> Path:
    project = base / "project"
    shutil.copytree(ROOT / "examples" / "shop", project)
    source = project / "shop"
    count, copy = len(find_targets([str(source)])[0]), 0
    while count < targets:
        copy += 1
        shutil.copytree(source, project / f"shop_copy{copy}")
        count = len(find_targets([str(project)])[0])
    return project


class Server:
    def __init__(self, delay: float) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-m", "vyr_analyze.testserver", "--port", "0", "--quiet", "--delay", str(delay)],
            stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().split()[2] + "jobs"  # type: ignore[union-attr]
        # Its line per request is read and dropped: a full pipe would hold the server up.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()  # type: ignore[union-attr]

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=30)


def jobs_per_second(project: Path, url: str, concurrency: int, journal: str) -> float:
    targets, _ = find_targets([str(project)])
    started = time.perf_counter()
    records, stats, _ = submit_targets(targets, Request(url), Policy(concurrency, None, 0, Backoff()), journal)
    seconds = time.perf_counter() - started
    assert stats.submitted == len(targets) == len(records), (stats, len(targets))
    return len(targets) / seconds


def journal_cost(folder: Path, jobs: int = 2000) -> float:
    """Milliseconds of journal work per job: register, claim and finish."""
    journal = Journal(str(folder / "cost.sqlite"))
    entries = [(f"/p/m{n // 10}.py", f"f{n % 10}", "http://127.0.0.1:1/jobs", "0" * 64) for n in range(jobs)]
    started = time.perf_counter()
    journal.register(entries)
    for path, method, url, digest in entries:
        journal.claim(path, method, url, digest)
        journal.finish(path, method, url, job_id="job")
    seconds = time.perf_counter() - started
    journal.close()
    return seconds / jobs * 1000


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--targets", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.05)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder)
        project = replicated_project(base, options.targets)
        print(f"{len(find_targets([str(project)])[0])} targets, answers after {options.delay * 1000:.0f} ms")
        server = Server(options.delay)
        try:
            figures: dict[int, list[float]] = {1: [], 8: []}
            for round_number in range(options.rounds):
                for concurrency in figures:
                    journal = str(base / f"journal-{round_number}-{concurrency}.sqlite")
                    figures[concurrency].append(jobs_per_second(project, server.url, concurrency, journal))
        finally:
            server.stop()
        medians = {concurrency: statistics.median(values) for concurrency, values in figures.items()}
        for concurrency, values in figures.items():
            print(f"concurrency {concurrency}: {medians[concurrency]:.1f} jobs/s (rounds: "
                  f"{', '.join(f'{value:.1f}' for value in values)})")
        print(f"ratio 8 / 1: {medians[8] / medians[1]:.2f}")
        print(f"journal: {journal_cost(base):.3f} ms per job")
    return 0


if __name__ == "__main__":
    sys.exit(main())
