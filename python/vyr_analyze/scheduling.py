"""Analysing many files: in this process, or in worker processes fed with chunks of files.

Results come back in completion order and are put back into path order by `in_path_order`.

Files go out in chunks of consecutive paths holding about the same number of bytes, small enough
that the run's last chunks are short; a file larger than that budget is a chunk of its own. A
worker gets its next chunk only when it has finished the last one, so no work waits behind a
busy worker while another one is idle, and among the next few chunks in path order the largest
goes first, so that a huge file near the end does not run alone after all the others. A worker
that dies (killed from outside, say) takes only the file it was analysing with it: that file is
reported as failed, the rest of its chunk goes back to the queue and a new worker takes over.
"""

from __future__ import annotations

import multiprocessing
from multiprocessing import forkserver
import os
import signal
from collections import deque
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from multiprocessing.connection import Connection, wait
from typing import Any, TypeVar

from vyr_analyze import worker
from vyr_analyze.summary import Tally

Result = tuple[int, bytes, Tally]  # (index in path order, JSON Lines record, tally)
T = TypeVar("T")

MIN_CHUNK_BYTES = 16 * 1024
MAX_CHUNK_BYTES = 1024 * 1024
CHUNKS_PER_WORKER = 64  # aim: each worker takes this many chunks over a run
POLL_SECONDS = 0.25  # how often a waiting run looks at the stop request


class StopRequest:
    """Set by Ctrl-C: the run stops at the next record boundary instead of being torn down
    mid-write, so that everything written so far stays whole."""

    def __init__(self) -> None:
        self.requested = False

    def __call__(self, signum: int, frame: Any) -> None:
        self.requested = True


@dataclass
class Chunk:
    files: deque[tuple[int, str]]  # (index in path order, path)
    size: int


def usable_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:  # gone or unreadable: the analysis reports it
        return 0


def make_chunks(paths: Sequence[str], jobs: int) -> deque[Chunk]:
    sizes = [_size(path) for path in paths]
    budget = min(max(sum(sizes) // (jobs * CHUNKS_PER_WORKER), MIN_CHUNK_BYTES), MAX_CHUNK_BYTES)
    chunks: deque[Chunk] = deque()
    for index, (path, size) in enumerate(zip(paths, sizes)):
        if not chunks or chunks[-1].size + size > budget:
            chunks.append(Chunk(deque(), 0))
        chunks[-1].files.append((index, path))
        chunks[-1].size += size
    return chunks


def _next_chunk(queue: deque[Chunk], window: int) -> Chunk:
    """The largest of the next `window` chunks in path order."""
    position = max(range(min(window, len(queue))), key=lambda i: queue[i].size)
    chunk = queue[position]
    del queue[position]
    return chunk


def analyse_here(paths: Sequence[str], stop: StopRequest) -> Iterator[Result]:
    """Every file analysed in this process, in path order; stops early on a stop request."""
    for index, path in enumerate(paths):
        if stop.requested:
            return
        yield (index, *worker.analyse(path))


@dataclass
class _Worker:
    process: Any
    connection: Connection
    chunk: deque[tuple[int, str]] = field(default_factory=deque)


def _context() -> Any:
    # A fork server: workers start from a clean process that has imported the analysis once,
    # not from a copy of this one with whatever threads it runs.
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(["vyr_analyze.worker"])
    return context


def prepare_workers() -> None:
    """Starts the fork server, which then imports the analysis while this process goes on (with
    finding the files, say), so that the first workers start without waiting for it."""
    _context()
    forkserver.ensure_running()


def _start(context: Any) -> _Worker:
    ours, theirs = context.Pipe()
    process = context.Process(target=worker.serve, args=(theirs,), daemon=True, name="vyr-analyze worker")
    process.start()
    theirs.close()
    return _Worker(process, ours)


def _death_message(exitcode: int | None) -> str:
    if exitcode is not None and exitcode < 0:
        try:
            cause = f"ended by {signal.Signals(-exitcode).name}"
        except ValueError:
            cause = f"ended by signal {-exitcode}"
    else:
        cause = f"exited with status {exitcode}"
    return f"Analysis failed: the analysis process {cause} while analysing this file"


def _receive_all(connection: Connection) -> list[Result]:
    """The results a finished worker sent before it ended (a message cut short is lost)."""
    results = []
    try:
        while connection.poll():
            results.append(connection.recv())
    except (EOFError, OSError):
        pass
    return results


def analyse_in_processes(paths: Sequence[str], jobs: int, stop: StopRequest) -> Iterator[Result]:
    """Every file analysed by `jobs` worker processes, in completion order; stops early on a
    stop request. Closing the iterator stops the workers."""
    queue = make_chunks(paths, jobs)
    returned: deque[Chunk] = deque()  # the rest of a dead worker's chunk, due before the queue
    window = 2 * jobs
    context = _context()
    workers: list[_Worker] = []
    retired: list[_Worker] = []

    def give_work(unit: _Worker) -> bool:
        if not (returned or queue):
            return False
        unit.chunk = (returned.popleft() if returned else _next_chunk(queue, window)).files
        try:
            unit.connection.send(list(unit.chunk))
        except OSError:
            pass  # it died already; its sentinel tells
        return True

    def hire() -> None:
        workers.append(_start(context))
        give_work(workers[-1])

    def retire(unit: _Worker) -> None:
        workers.remove(unit)
        retired.append(unit)
        try:
            unit.connection.send(None)
        except OSError:
            pass
        unit.connection.close()

    def bury(unit: _Worker) -> Iterator[Result]:
        """The results of a worker that ended, and its unfinished file reported as failed."""
        for result in _receive_all(unit.connection):
            unit.chunk.popleft()
            yield result
        workers.remove(unit)
        unit.connection.close()
        unit.process.join()
        if unit.chunk:
            index, path = unit.chunk.popleft()
            document = worker.failure_document(_death_message(unit.process.exitcode))
            yield (index, *worker.outcome(path, document))
            if unit.chunk:
                returned.append(Chunk(unit.chunk, 0))
        if returned or queue:
            hire()

    try:
        for _ in range(min(jobs, len(queue))):
            hire()
        while workers and not stop.requested:
            ready = set(wait([w.connection for w in workers] + [w.process.sentinel for w in workers], POLL_SECONDS))
            for unit in list(workers):
                if unit.connection in ready:
                    try:
                        result = unit.connection.recv()
                    except (EOFError, OSError):
                        yield from bury(unit)  # its end closed the pipe
                        continue
                    unit.chunk.popleft()
                    yield result
                    if not unit.chunk and not give_work(unit):
                        retire(unit)
                elif unit.process.sentinel in ready:
                    yield from bury(unit)
    finally:
        for unit in workers:
            unit.process.terminate()
        for unit in workers + retired:
            unit.process.join()
            unit.connection.close()


def in_path_order(results: Iterable[tuple[int, T, Tally]]) -> Iterator[tuple[T, Tally]]:
    """Results given in any order, yielded by index from 0 as soon as each one's turn comes."""
    waiting: dict[int, tuple[T, Tally]] = {}
    turn = 0
    for index, record, counts in results:
        waiting[index] = (record, counts)
        while turn in waiting:
            yield waiting.pop(turn)
            turn += 1

