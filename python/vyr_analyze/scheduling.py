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

import fcntl
import json
import os
import signal
import subprocess
import sys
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
MAX_START_FAILURES = 3  # workers that end before they are ready; then this process takes over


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


def analyse_here(files: Iterable[tuple[int, str]], stop: StopRequest) -> Iterator[Result]:
    """Every (index, path) analysed in this process, in the order given; stops early on a stop
    request."""
    for index, path in files:
        if stop.requested:
            return
        yield (index, *worker.analyse(path))


@dataclass
class _Worker:
    process: subprocess.Popen
    chunks: Connection  # chunks to analyse go out here
    results: Connection  # records come back here
    chunk: deque[tuple[int, str]] = field(default_factory=deque)  # sent, not answered yet
    ready: bool = False  # it has started and imported the analysis


# A worker is a fresh interpreter with this process's import path, reading chunks from one pipe
# and answering on the other: nothing of this process (its threads, its main module) is copied.
_WORKER_COMMAND = (
    "import json, sys; sys.path[:] = json.loads(sys.argv[1]); "
    "from vyr_analyze.worker import main; main(sys.argv[2:])"
)


PIPE_BYTES = 1024 * 1024  # room for a whole record of most files: a worker seldom waits to write


def _enlarge(pipe: int) -> None:
    try:
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (AttributeError, OSError):  # not Linux, or above the system's limit: the default serves
        pass


def _start() -> _Worker:
    chunks_read, chunks_write = os.pipe()
    results_read, results_write = os.pipe()
    _enlarge(results_write)
    try:
        process = subprocess.Popen(
            [sys.executable, "-P", "-c", _WORKER_COMMAND, json.dumps(sys.path), str(chunks_read), str(results_write)],
            pass_fds=(chunks_read, results_write), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            # A process group of its own: Ctrl-C reaches this process only, which stops the workers.
            process_group=0)
    except BaseException:
        os.close(chunks_write)
        os.close(results_read)
        raise
    finally:
        os.close(chunks_read)
        os.close(results_write)
    return _Worker(process, Connection(chunks_write, readable=False), Connection(results_read, writable=False))


def _death_message(exitcode: int | None) -> str:
    if exitcode is not None and exitcode < 0:
        try:
            cause = f"ended by {signal.Signals(-exitcode).name}"
        except ValueError:
            cause = f"ended by signal {-exitcode}"
    else:
        cause = f"exited with status {exitcode}"
    return f"Analysis failed: the analysis process {cause} while analysing this file"


def _receive_all(connection: Connection) -> list[Any]:
    """The messages a worker sent before it ended (a message cut short is lost)."""
    messages = []
    try:
        while connection.poll():
            messages.append(connection.recv())
    except (EOFError, OSError):
        pass
    return messages


class WorkerPool:
    """Worker processes, started at once: they get ready while this process finds the files."""

    def __init__(self, jobs: int) -> None:
        self.workers: list[_Worker] = []
        self.ended: list[_Worker] = []
        self.start_failures = 0
        for _ in range(jobs):
            self.workers.append(_start())

    def __enter__(self) -> WorkerPool:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self) -> None:
        for unit in self.workers:
            unit.process.terminate()
        for unit in self.workers + self.ended:
            unit.process.wait()
            unit.chunks.close()
            unit.results.close()
        self.workers, self.ended = [], []

    def _end(self, unit: _Worker) -> None:
        self.workers.remove(unit)
        self.ended.append(unit)
        try:
            unit.chunks.send(None)
        except OSError:
            pass  # it has ended already

    def analyse(self, paths: Sequence[str], stop: StopRequest) -> Iterator[Result]:
        """Every file analysed by the workers, in completion order; stops early on a stop request.
        When workers cannot start at all, this process analyses what is left."""
        jobs = max(1, len(self.workers))
        queue = make_chunks(paths, jobs)
        returned: deque[Chunk] = deque()  # the rest of a dead worker's chunk, due before the queue

        def give_work(unit: _Worker) -> bool:
            if not (returned or queue):
                return False
            unit.chunk = (returned.popleft() if returned else _next_chunk(queue, 2 * jobs)).files
            try:
                unit.chunks.send(list(unit.chunk))
            except OSError:
                pass  # it has ended; its results pipe tells
            return True

        def answer(unit: _Worker, message: Any) -> Iterator[Result]:
            if message is None:  # imported and waiting
                unit.ready = True
            else:
                unit.chunk.popleft()
                yield message

        def bury(unit: _Worker) -> Iterator[Result]:
            """The results of a worker that ended, and its unfinished file reported as failed."""
            for message in _receive_all(unit.results):
                yield from answer(unit, message)
            unit.process.wait()
            self.workers.remove(unit)
            self.ended.append(unit)
            if not unit.ready:  # it never started: none of its files is to blame
                self.start_failures += 1
            elif unit.chunk:
                index, path = unit.chunk.popleft()
                document = worker.failure_document(_death_message(unit.process.returncode))
                yield (index, *worker.outcome(path, document))
            if unit.chunk:
                returned.appendleft(Chunk(unit.chunk, 0))
            if (returned or queue) and self.start_failures < MAX_START_FAILURES:
                self.workers.append(_start())
                give_work(self.workers[-1])

        for unit in list(self.workers):
            if not give_work(unit):
                self._end(unit)
        while self.workers and not stop.requested:
            ready = wait([unit.results for unit in self.workers], POLL_SECONDS)
            for unit in [unit for unit in self.workers if unit.results in ready]:
                try:
                    message = unit.results.recv()
                except (EOFError, OSError):
                    yield from bury(unit)
                    continue
                yield from answer(unit, message)
                if not unit.chunk and not give_work(unit):
                    self._end(unit)
        if (returned or queue) and not stop.requested:
            print("vyr-analyze: the worker processes cannot start; analysing in this process", file=sys.stderr)
            left = sorted(entry for chunk in (*returned, *queue) for entry in chunk.files)
            yield from analyse_here(left, stop)


def in_path_order(results: Iterable[tuple[int, T, Tally]]) -> Iterator[tuple[T, Tally]]:
    """Results given in any order, yielded by index from 0 as soon as each one's turn comes."""
    waiting: dict[int, tuple[T, Tally]] = {}
    turn = 0
    for index, record, counts in results:
        waiting[index] = (record, counts)
        while turn in waiting:
            yield waiting.pop(turn)
            turn += 1
