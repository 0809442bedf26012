"""The analysis of one file, as the command line's own process or a worker process runs it."""

from __future__ import annotations

import contextlib
import gc
import signal
from collections import deque
from collections.abc import Callable, Iterator, Mapping
from typing import TYPE_CHECKING, Any

import vyr_utils

from vyr_analyze import channel
from vyr_analyze.channel import Receiver
from vyr_analyze.output import record_line
from vyr_analyze.summary import Tally, tally

if TYPE_CHECKING:
    from vyr_analyze.cache import Cache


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


def analyse_cached(path: str, cache: Cache | None) -> tuple[bytes, Tally]:
    """The record of a file from the cache when it has it; else analysed, and kept there."""
    if cache is None:
        return analyse(path)
    probe = cache.probe(path)
    if probe is not None and probe.hit is not None:
        return probe.hit
    with collector_paused():
        if probe is not None and probe.text is not None:
            document = guarded(vyr_utils.analyze_python_code, probe.text, path)  # the file, read once
        else:
            document = analyze_document(path)
        record, counts = outcome(path, document)
        if probe is not None:
            cache.keep(probe, document, record, counts)
        del document
    return record, counts


def write_record(output: int, record: bytes) -> None:
    """The whole record written, with SIGTERM held off meanwhile: a worker that the command's
    process stops ends between two records, never inside one."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    try:
        channel.write_all(output, record)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


class Records:
    """Where a worker's records go. Without an output, each goes back to the command's process
    with its (index, tally) as soon as it is made. With one (a regular file shared with the
    command's process), the worker writes its records there itself, in path order: it reports
    each as (index, tally, size) and keeps it until its turn. The turn is the index of the next
    record to write; whoever is granted it writes its records from there on while the next one
    is its own, and hands the turn back (an int) once the next record is another's."""

    def __init__(self, results: int, output: int | None) -> None:
        self.results = results
        self.output = output
        self.mine: set[int] = set()  # files sent to this worker whose records are not written
        self.kept: dict[int, bytes] = {}  # made, waiting for their turn
        self.turn: int | None = None  # held by this worker: the next record to write

    def assign(self, chunk: list[tuple[int, str]]) -> None:
        self.mine.update(index for index, _ in chunk)

    def grant(self, turn: int) -> None:
        self.turn = turn
        self.write_in_turn()

    def made(self, index: int, record: bytes, counts: Tally) -> None:
        if self.output is None:
            channel.send(self.results, (index, counts), record)
            return
        channel.send(self.results, (index, counts, len(record)))  # before writing: see the pool
        self.kept[index] = record
        self.write_in_turn()

    def write_in_turn(self) -> None:
        if self.turn is None:
            return
        while self.turn in self.kept:
            write_record(self.output, self.kept.pop(self.turn))
            self.mine.discard(self.turn)
            self.turn += 1
        if self.turn not in self.mine:
            channel.send(self.results, self.turn)
            self.turn = None


def _pending(chunks: Receiver) -> bool:
    return channel.readable(chunks)


def serve(chunks: Receiver, records: Records, cache: Cache | None = None) -> None:
    """Analyses the files of every chunk it is sent, in order, and hands each record on as soon
    as it is made. Between files it takes the messages waiting: chunks, turns, None to end."""
    files: deque[tuple[int, str]] = deque()
    try:
        while True:
            if not files or _pending(chunks):
                message = chunks.receive()[0]
                if message is None:
                    return
                if isinstance(message, int):
                    records.grant(message)
                else:
                    files.extend(message)
                    records.assign(message)
                continue
            index, path = files.popleft()
            records.made(index, *analyse_cached(path, cache))
    except (EOFError, BrokenPipeError):
        pass  # the command's process went away


def main(arguments: list[str]) -> None:
    """Body of a worker process; its arguments are the descriptors of its two pipes, then, when
    it writes its records itself, the descriptor of the output (else empty), then, when the run
    uses the cache, its settings (else empty). It answers None once it has started, so that a
    worker that cannot start is told from one that fails on a file; a warning about the cache
    goes to the command's process as a message of its own (a str). The command's process
    decides what Ctrl-C means and stops its workers itself."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    results = int(arguments[1])
    output = int(arguments[2]) if len(arguments) > 2 and arguments[2] else None
    cache = None
    if len(arguments) > 3 and arguments[3]:
        from vyr_analyze.cache import Cache, Settings

        cache = Cache(Settings.from_text(arguments[3]), lambda text: channel.send(results, text))
    channel.send(results, None)
    try:
        serve(Receiver(int(arguments[0])), Records(results, output), cache)
    finally:
        if cache is not None:
            try:
                cache.close()
            except BrokenPipeError:
                pass  # its warning had nowhere to go: the command's process went away
