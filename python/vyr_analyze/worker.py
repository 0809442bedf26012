"""The analysis of one file, as the command line's own process or a worker process runs it."""

from __future__ import annotations

import contextlib
import gc
import signal
from collections.abc import Callable, Iterator, Mapping
from typing import Any

import vyr_utils

from vyr_analyze import channel
from vyr_analyze.channel import Receiver
from vyr_analyze.output import record_line
from vyr_analyze.summary import Tally, tally


def failure_document(message: str) -> dict[str, Any]:
    return {"error": message, "success": False}


def guarded(analysis: Callable[..., Mapping[str, Any]], *args: str) -> Mapping[str, Any]:
    """The result of an analysis call; an exception it raises becomes a failed document, so
    that one odd file does not end a run over many."""
    try:
        return analysis(*args)
    except Exception as exc:  # noqa: BLE001 - RecursionError on deep input, MemoryError, a panic
        return failure_document(f"Analysis failed: {type(exc).__name__}: {exc}")


def analyze_document(path: str) -> Mapping[str, Any]:
    return guarded(vyr_utils.analyze_python_file, path)


def outcome(path: str, document: Mapping[str, Any]) -> tuple[bytes, Tally]:
    """The JSON Lines record of a file's document and what it adds to the summary."""
    return record_line(path, document), tally(document)


@contextlib.contextmanager
def collector_paused() -> Iterator[None]:
    """The cyclic garbage collector held off: the syntax tree and the document are acyclic and
    freed by reference counting, while the collections that their many allocations trigger would
    traverse the whole live tree again and again (about a sixth of the analysis time)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def analyse(path: str) -> tuple[bytes, Tally]:
    with collector_paused():
        return outcome(path, analyze_document(path))


def serve(chunks: Receiver, results: int) -> None:
    """Analyses the files of every chunk it is sent, in order, and answers each file with its
    (index, tally) and record as soon as it is done. None ends the loop."""
    try:
        while (chunk := chunks.receive()[0]) is not None:
            for index, path in chunk:
                record, counts = analyse(path)
                channel.send(results, (index, counts), record)
    except (EOFError, BrokenPipeError):
        pass  # the command's process went away


def main(arguments: list[str]) -> None:
    """Body of a worker process; its arguments are the descriptors of its two pipes. It answers
    None once it has started, so that a worker that cannot start is told from one that fails on
    a file. The command's process decides what Ctrl-C means and stops its workers itself."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    results = int(arguments[1])
    channel.send(results, None)
    serve(Receiver(int(arguments[0])), results)
