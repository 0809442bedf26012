"""Running the command line as a user does, and the sources it is run on."""

from __future__ import annotations

import json
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def run_cli(*args, **options) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "vyr_analyze", *map(str, args)],
                          capture_output=True, timeout=300, cwd=ROOT, **options)


def records(output: bytes) -> list[dict]:
    """The JSON Lines records of an output: every line whole, strict JSON."""
    assert output == b"" or output.endswith(b"\n")

    def refuse(constant):
        raise AssertionError(f"not JSON: {constant}")

    return [json.loads(line, parse_constant=refuse) for line in output.decode("utf-8").splitlines()]


def many_functions(count: int) -> str:
    """A source whose analysis takes time in proportion to count (about 50 µs a function)."""
    return "".join(f"def f{i}(a, b: int = 1) -> int:\n    return a + b\n" for i in range(count))


@pytest.fixture
def cli():
    return run_cli


@pytest.fixture
def read_records():
    return records


@pytest.fixture
def slow_source():
    return many_functions


class Service:
    """`python -m vyr_analyze.testserver` in its own process on 127.0.0.1, its output in a file."""

    def __init__(self, log: Path, *options: str) -> None:
        self.log = log
        self.handle = open(log, "w+", encoding="utf-8")
        self.process = subprocess.Popen([sys.executable, "-m", "vyr_analyze.testserver", "--port", "0", *options],
                                        stdout=self.handle, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not (first := log.read_text(encoding="utf-8").partition("\n")[0]).endswith("(Ctrl-C to stop)"):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"the test server did not start: {log.read_text(encoding='utf-8')}")
            time.sleep(0.02)
        self.url = first.split()[2] + "jobs"

    def lines(self) -> list[str]:
        return self.log.read_text(encoding="utf-8").splitlines()[1:]

    def jobs(self) -> Counter:
        """(path, method) of each job the service accepted, with how many times (quiet mode)."""
        accepted = Counter()
        for line in self.lines():
            words = line.split()
            if len(words) >= 5 and words[1] == "201":
                accepted[(words[-2], words[-1])] += 1
        return accepted

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=30)
        self.handle.close()


@pytest.fixture
def service(tmp_path):
    """service(*testserver options): a running test server; stopped at the end of the test."""
    started = []

    def start(*options: str) -> Service:
        started.append(Service(tmp_path / f"service-{len(started)}.log", *options))
        return started[-1]

    yield start
    for server in started:
        server.stop()
