"""Running the command line as a user does, and the sources it is run on."""

from __future__ import annotations

import json
import subprocess
import sys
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
