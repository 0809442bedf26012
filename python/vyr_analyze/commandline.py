"""Pieces the job commands share: option types, the output file, the summary table and leaving
quietly when the reader of standard output goes away."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Iterator, Sequence
from typing import IO, TextIO


def positive(text: str) -> int:
    """An option value that is a whole number of at least 1."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


@contextlib.contextmanager
def output_file(path: str | None, parser: argparse.ArgumentParser) -> Iterator[IO[bytes]]:
    """FILE of `-o FILE` opened for writing (a usage error when it cannot be), else standard output."""
    if path is None:
        yield sys.stdout.buffer
        return
    try:
        handle = open(path, "wb")
    except OSError as exc:
        parser.error(f"cannot write {path}: {exc.strerror or exc}")
    with handle:
        yield handle


def missing_paths(paths: Sequence[str]) -> list[str]:
    """A line for every path that cannot be found (it does not exist, or a folder on its way
    cannot be searched)."""
    lines = []
    for path in paths:
        try:
            os.stat(path)
        except OSError as exc:
            lines.append(f"{path}: {exc.strerror or exc}")
    return lines


def refuse_missing_paths(paths: Sequence[str], prog: str = "vyr-analyze") -> bool:
    """Names each path that cannot be found on standard error; True when there was one (a usage
    error: the caller exits with status 2)."""
    missing = missing_paths(paths)
    for line in missing:
        print(f"{prog}: {line}", file=sys.stderr)
    return bool(missing)


def silence_standard_output() -> None:
    """The reader went away (for example `| head`): no traceback, and none at exit either."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def write_table(stream: TextIO, rows: Sequence[tuple[str, str]]) -> None:
    """Rows of a summary: labels in one column, values in the next."""
    width = max(len(label) for label, _ in rows)
    for label, value in rows:
        stream.write(f"{label:<{width}}  {value}\n")
    stream.flush()
