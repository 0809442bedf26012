"""Analysing many files: in this process, or in worker processes fed with chunks of files.

Results come back in completion order and are put back into path order by `in_path_order`.
When the output is a regular file, the workers write their records there themselves, each in
its turn (see `_Turns`), and only small messages go between them and this process.

Files go out in chunks of consecutive paths holding about the same number of bytes, small enough
that the run's last chunks are short; a file larger than that budget is a chunk of its own. A
worker gets its next chunk when all it has left is a small amount of work (so it need not wait
for this process between chunks) and not before, so no work waits behind a busy worker while
another one is idle. Chunks go out in path order, except that a big one goes ahead of its turn when it
would otherwise still run after all the others (see `ChunkQueue`). A worker that dies (killed
from outside, say) takes only the file it was analysing with it: that file is reported as
failed, the rest of its chunk goes back to the queue and a new worker takes over.
"""

from __future__ import annotations

import fcntl
import gc
import json
import os
import select
import signal
import stat
import subprocess
import sys
import threading
import traceback
from collections import deque
from collections.abc import Callable, Generator, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import IO, TYPE_CHECKING, Any

from vyr_analyze import channel, worker
from vyr_analyze.channel import Receiver
from vyr_analyze.summary import Tally

if TYPE_CHECKING:
    from vyr_analyze.cache import Cache, Settings

# (index in path order, JSON Lines record, tally); a record from a worker is a view of a buffer
# that the next message overwrites, and None when the worker wrote it to the output itself.
Result = tuple[int, bytes | memoryview | None, Tally]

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


def file_sizes(paths: Sequence[str]) -> list[int]:
    return [_size(path) for path in paths]


def chunk_budget(sizes: Sequence[int], jobs: int) -> int:
    return min(max(sum(sizes) // (jobs * CHUNKS_PER_WORKER), MIN_CHUNK_BYTES), MAX_CHUNK_BYTES)


def make_chunks(paths: Sequence[str], sizes: Sequence[int], jobs: int) -> deque[Chunk]:
    budget = chunk_budget(sizes, jobs)
    chunks: deque[Chunk] = deque()
    for index, (path, size) in enumerate(zip(paths, sizes)):
        if not chunks or chunks[-1].size + size > budget:
            chunks.append(Chunk(deque(), 0))
        chunks[-1].files.append((index, path))
        chunks[-1].size += size
    return chunks


class ChunkQueue:
    """The chunks not handed out yet. They go out in path order, so that records come back about
    in the order they are written and few wait in this process; a chunk goes ahead of its turn
    only when, left in its place, it would still run after the other workers have run out of
    work: once the bytes behind it are no more than OVERLAP times what the other workers would
    need to keep busy while it runs."""

    OVERLAP = 2

    def __init__(self, chunks: deque[Chunk], jobs: int) -> None:
        self.chunks = chunks
        self.others = max(jobs - 1, 0)
        self.remaining = sum(chunk.size for chunk in chunks)
        self.largest = max((chunk.size for chunk in chunks), default=0)  # never below the largest left

    def __bool__(self) -> bool:
        return bool(self.chunks)

    def __iter__(self) -> Iterator[Chunk]:
        return iter(self.chunks)

    def _due(self, size: int) -> bool:
        return self.remaining - size <= self.OVERLAP * self.others * size

    def take(self) -> Chunk:
        position = 0
        if self._due(self.largest):  # until then no chunk can be due: no need to look
            position = max(range(len(self.chunks)), key=lambda i: self.chunks[i].size)
            self.largest = self.chunks[position].size
            if not self._due(self.largest):
                position = 0
        chunk = self.chunks[position]
        del self.chunks[position]
        self.remaining -= chunk.size
        return chunk


def analyse_here(files: Iterable[tuple[int, str]], stop: StopRequest,
                 cache: Cache | None = None) -> Generator[Result, None, None]:
    """Every (index, path) analysed in this process (or taken from the cache), in the order
    given; stops early on a stop request."""
    for index, path in files:
        if stop.requested:
            return
        yield (index, *worker.analyse_cached(path, cache))


@dataclass
class _Worker:
    process: Any  # subprocess.Popen or _ForkedProcess
    chunks: int  # chunks to analyse go out on this pipe
    results: Receiver  # records come back here
    chunk: deque[tuple[int, str]] = field(default_factory=deque)  # sent, not answered yet
    unwritten: int = 0  # files sent whose records are not written yet
    ready: bool = False  # it has started and imported the analysis


class _ForkedProcess:
    """The part of subprocess.Popen's interface the pool uses, for a child made by os.fork."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.returncode: int | None = None

    def wait(self) -> int:
        if self.returncode is None:
            self.returncode = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.returncode

    def terminate(self) -> None:
        if self.returncode is None:
            os.kill(self.pid, signal.SIGTERM)  # not reaped yet, so the id is still this child's


def _can_fork() -> bool:
    # A copy of this process made while another thread runs may find a lock held for good.
    return hasattr(os, "fork") and threading.active_count() == 1


def _fork(arguments: list[str], inherited: Sequence[int]) -> _ForkedProcess:
    """A worker as a copy of this process, which has imported the analysis already: it starts
    in a few milliseconds. It closes this process's pipe ends, which it inherited, and leaves by
    os._exit, running no clean-up of this process (buffered output, exit handlers)."""
    pid = os.fork()
    if pid:
        return _ForkedProcess(pid)
    status = 1
    try:
        os.setpgid(0, 0)
        for descriptor in inherited:
            os.close(descriptor)
        gc.freeze()  # the inherited objects stay untouched, so their pages stay shared
        worker.main(arguments)
        status = 0
    except BaseException:  # noqa: BLE001 - whatever it is, this copy must not return
        traceback.print_exc()
    finally:
        os._exit(status)


# Where a copy of this process is not safe, a worker is a fresh interpreter with this process's
# import path (nothing of this process, its threads or its main module, comes along).
_WORKER_COMMAND = (
    "import json, sys; sys.path[:] = json.loads(sys.argv[1]); "
    "from vyr_analyze.worker import main; main(sys.argv[2:])"
)


def _spawn(descriptors: Sequence[int], arguments: Sequence[str]) -> subprocess.Popen:
    return subprocess.Popen(
        [sys.executable, "-P", "-c", _WORKER_COMMAND, json.dumps(sys.path), *arguments],
        pass_fds=descriptors, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, process_group=0)


PIPE_BYTES = 1024 * 1024  # room for a whole record of most files: a worker seldom waits to write


def _enlarge(pipe: int) -> None:
    try:
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (AttributeError, OSError):  # not Linux, or above the system's limit: the default serves
        pass


def _start(inherited: Sequence[int], output: int | None, cache: Settings | None) -> _Worker:
    """A worker reading chunks from one pipe and answering on another, in a process group of its
    own: Ctrl-C reaches this process only, which then stops the workers. `inherited`: this
    process's ends of the other workers' pipes; `output`: where the worker writes its records,
    if it does; `cache`: the cache it uses, if any."""
    chunks_read, chunks_write = os.pipe()
    try:
        results_read, results_write = os.pipe()
    except BaseException:
        os.close(chunks_read)
        os.close(chunks_write)
        raise
    _enlarge(results_write)
    descriptors = [chunks_read, results_write] + ([] if output is None else [output])
    arguments = [str(chunks_read), str(results_write), "" if output is None else str(output),
                 "" if cache is None else cache.text()]
    try:
        if _can_fork():
            process: Any = _fork(arguments, [*inherited, chunks_write, results_read])
        else:
            process = _spawn(descriptors, arguments)
    except BaseException:
        os.close(chunks_write)
        os.close(results_read)
        raise
    finally:
        os.close(chunks_read)
        os.close(results_write)
    return _Worker(process, chunks_write, Receiver(results_read))


def _death_message(exitcode: int | None) -> str:
    if exitcode is not None and exitcode < 0:
        try:
            cause = f"ended by {signal.Signals(-exitcode).name}"
        except ValueError:
            cause = f"ended by signal {-exitcode}"
    else:
        cause = f"exited with status {exitcode}"
    return f"Analysis failed: the analysis process {cause} while analysing this file"


def _received(results: Receiver) -> Iterator[tuple[Any, memoryview]]:
    """The messages an ended worker sent before it ended (a message cut short is lost)."""
    try:
        while channel.readable(results):
            yield results.receive()
    except (EOFError, OSError):
        pass


def shared_output(output: IO[bytes]) -> int | None:
    """The descriptor of an output the workers can write to themselves: a regular file, whose
    offset they share with this process (so that each write lands after the one before, and
    this process can tell how far a worker that died got); None for a pipe or a terminal, whose
    records go through this process."""
    try:
        descriptor = output.fileno()
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        os.lseek(descriptor, 0, os.SEEK_CUR)
    except (AttributeError, OSError, ValueError):
        return None
    output.flush()
    return descriptor


@dataclass
class _Made:
    counts: Tally
    size: int
    maker: _Worker


class _Turns:
    """The order of writing when the workers write their records to a shared file themselves.

    A record is written once every record before it is: by the worker that made it, or, for the
    records this process makes (a file whose worker died, files analysed here), by this process.
    The turn (the index of the next record to write) goes to the worker holding that file, which
    writes from there while the next record is its own and then hands the turn back. A file
    counts as done when its record is written, so the files a dead worker analysed but did not
    write are analysed again, and a record it left half written is cut off."""

    def __init__(self, output: int) -> None:
        self.output = output
        self.turn = 0
        self.offset = os.lseek(output, 0, os.SEEK_CUR)  # where the record of the turn begins
        self.holder: _Worker | None = None  # the worker granted the turn
        self.owner: dict[int, _Worker] = {}  # files sent to a worker and not written
        self.made: dict[int, _Made] = {}  # reported made by their worker, not known written
        self.own: dict[int, tuple[bytes, Tally]] = {}  # this process's records

    def hand_out(self, unit: _Worker, files: Iterable[tuple[int, str]]) -> None:
        for index, _ in files:
            self.owner[index] = unit
        self._grant()

    def _grant(self) -> None:
        unit = self.owner.get(self.turn) if self.holder is None else None
        if unit is not None:
            self.holder = unit
            try:
                channel.send(unit.chunks, self.turn)
            except OSError:
                pass  # it has ended; its results pipe tells

    def _written(self) -> Result:
        index, made = self.turn, self.made.pop(self.turn)
        del self.owner[index]
        made.maker.unwritten -= 1
        self.offset += made.size
        self.turn += 1
        return index, None, made.counts

    def handed_back(self, turn: int) -> Iterator[Result]:
        """The holder wrote every record before `turn`."""
        while self.turn < turn:
            yield self._written()
        self.holder = None
        yield from self.write_own()

    def write_own(self) -> Iterator[Result]:
        """This process's records whose turn has come, then the turn to whoever is next."""
        while self.holder is None and self.turn in self.own:
            record, counts = self.own.pop(self.turn)
            channel.write_all(self.output, record)
            self.offset += len(record)
            self.turn += 1
            yield self.turn - 1, None, counts
        self._grant()

    def add_own(self, index: int, record: bytes, counts: Tally) -> Iterator[Result]:
        self.own[index] = (record, counts)
        self.owner.pop(index, None)
        yield from self.write_own()

    def bury(self, unit: _Worker) -> Generator[Result, None, tuple[int | None, list[int]]]:
        """The records a dead worker wrote; returns the file whose record it left half written
        (cut off), if any, and the files it analysed without writing them."""
        cut = None
        if self.holder is unit:
            self.holder = None
            end = os.lseek(self.output, 0, os.SEEK_CUR)
            while (made := self.made.get(self.turn)) and made.maker is unit and self.offset + made.size <= end:
                yield self._written()
            if end != self.offset:
                cut = self.turn
                os.ftruncate(self.output, self.offset)
                os.lseek(self.output, self.offset, os.SEEK_SET)
        unwritten = [index for index, made in self.made.items() if made.maker is unit]
        for index in unwritten:
            del self.made[index]
        for index in [index for index, owner in self.owner.items() if owner is unit]:
            del self.owner[index]
        unit.unwritten = 0
        return cut, [index for index in unwritten if index != cut]


class WorkerPool:
    """Worker processes, started at once: they get ready while this process finds the files.
    With `output` (see `shared_output`) the workers write the records there themselves, and
    `analyse` gives each file's result without its record, once written; this process then
    stays off the cores that the workers need. With `cache`, the workers look records up there
    and keep what they analyse; their warnings about it go to `warn`."""

    def __init__(self, jobs: int, output: int | None = None, cache: Settings | None = None,
                 warn: Callable[[str], None] | None = None) -> None:
        self.workers: list[_Worker] = []
        self.ended: list[_Worker] = []
        self.start_failures = 0
        self.output = output
        self.cache = cache
        self.warn = warn or (lambda text: print(f"vyr-analyze: {text}", file=sys.stderr))
        self.poller = select.poll()  # the results pipes of the running workers
        try:
            for _ in range(jobs):
                self._hire()
        except BaseException:  # the workers already started must not be left waiting
            self.close()
            raise

    def __enter__(self) -> WorkerPool:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self) -> None:
        for unit in self.workers:
            unit.process.terminate()
        for unit in self.workers + self.ended:
            unit.process.wait()
            # A worker writes what it learnt to the cache as it ends: a warning may follow.
            for header, _ in _received(unit.results):
                if isinstance(header, str):
                    self.warn(header)
            os.close(unit.chunks)
            os.close(unit.results.fileno())
        self.workers, self.ended = [], []

    def _hire(self) -> _Worker:
        ends = [end for unit in self.workers + self.ended for end in (unit.chunks, unit.results.fileno())]
        self.workers.append(_start(ends, self.output, self.cache))
        self.poller.register(self.workers[-1].results, select.POLLIN)
        return self.workers[-1]

    def _let_go(self, unit: _Worker) -> None:
        self.poller.unregister(unit.results)
        self.workers.remove(unit)
        self.ended.append(unit)

    def _end(self, unit: _Worker) -> None:
        self._let_go(unit)
        try:
            channel.send(unit.chunks, None)
        except OSError:
            pass  # it has ended already

    def analyse(self, paths: Sequence[str], stop: StopRequest,
                here: Cache | None = None) -> Generator[Result, None, None]:
        """Every file analysed by the workers, in completion order (in path order when the
        workers write the records); stops early on a stop request. When workers cannot start at
        all, this process analyses what is left (with the cache `here`)."""
        jobs = max(1, len(self.workers))
        sizes = file_sizes(paths)
        queue = ChunkQueue(make_chunks(paths, sizes, jobs), jobs)
        small = chunk_budget(sizes, jobs) // 4
        returned: deque[Chunk] = deque()  # the rest of a dead worker's chunk, due before the queue
        turns = None if self.output is None else _Turns(self.output)

        def give_work(unit: _Worker) -> bool:
            if not (returned or queue):
                return False
            files = (returned.popleft() if returned else queue.take()).files
            unit.chunk.extend(files)
            unit.unwritten += len(files)
            try:
                channel.send(unit.chunks, list(files))
            except OSError:
                pass  # it has ended; its results pipe tells
            if turns is not None:
                turns.hand_out(unit, files)
            return True

        def top_up(unit: _Worker) -> None:
            """A new chunk for a worker once all it has left (the file it is analysing
            included) is a small amount of work: it goes on without waiting for this process,
            even through a run of tiny files, and nothing big waits behind what it has."""
            while sum(sizes[index] for index, _ in unit.chunk) <= small:
                if not give_work(unit):
                    break

        def answer(unit: _Worker, header: Any, record: memoryview) -> Iterator[Result]:
            if header is None:  # imported and waiting
                unit.ready = True
            elif isinstance(header, str):  # a warning about the cache
                self.warn(header)
            elif turns is None:
                unit.chunk.popleft()
                unit.unwritten -= 1
                index, counts = header
                yield index, record, counts
            elif isinstance(header, int):  # the turn, handed back
                yield from turns.handed_back(header)
            else:
                unit.chunk.popleft()
                index, counts, size = header
                turns.made[index] = _Made(counts, size, unit)

        def made_here(index: int, record: bytes, counts: Tally) -> Iterator[Result]:
            if turns is None:
                yield index, record, counts
            else:
                yield from turns.add_own(index, record, counts)

        def bury(unit: _Worker) -> Iterator[Result]:
            """The results of a worker that ended, and its unfinished file reported as failed."""
            for header, record in _received(unit.results):
                yield from answer(unit, header, record)
            unit.process.wait()
            self._let_go(unit)
            cut, unwritten = (yield from turns.bury(unit)) if turns is not None else (None, [])
            if not unit.ready:  # it never started: none of its files is to blame
                self.start_failures += 1
            elif cut is not None or unit.chunk:
                index = cut if cut is not None else unit.chunk.popleft()[0]
                document = worker.failure_document(_death_message(unit.process.returncode))
                yield from made_here(index, *worker.outcome(paths[index], document))
            left = sorted([*unit.chunk, *((index, paths[index]) for index in unwritten)])
            if left:
                returned.appendleft(Chunk(deque(left), 0))
            if turns is not None:
                yield from turns.write_own()
            if (returned or queue) and self.start_failures < MAX_START_FAILURES:
                top_up(self._hire())

        for unit in list(self.workers):
            top_up(unit)
            if not unit.chunk:
                self._end(unit)
        while self.workers and not stop.requested:
            ready = {descriptor for descriptor, _ in self.poller.poll(POLL_SECONDS * 1000)}
            for unit in [unit for unit in self.workers if unit.results.fileno() in ready]:
                try:
                    header, record = unit.results.receive()
                except (EOFError, OSError):
                    yield from bury(unit)
                    continue
                yield from answer(unit, header, record)
                top_up(unit)
                if not (unit.chunk or unit.unwritten):
                    self._end(unit)
        if (returned or queue) and not stop.requested:
            print("vyr-analyze: the worker processes cannot start; analysing in this process", file=sys.stderr)
            left = sorted(entry for chunk in (*returned, *queue) for entry in chunk.files)
            for result in analyse_here(left, stop, here):
                yield from made_here(*result)


def in_path_order(results: Iterable[Result]) -> Iterator[tuple[bytes | memoryview | None, Tally]]:
    """Results given in any order, yielded by index from 0 as soon as each one's turn comes. A
    record whose turn has come is handed on as it is (to be used before the next one is asked
    for); one that has to wait is copied."""
    waiting: dict[int, tuple[bytes | None, Tally]] = {}
    turn = 0
    for index, record, counts in results:
        if index != turn:
            waiting[index] = (None if record is None else bytes(record), counts)
            continue
        yield record, counts
        turn += 1
        while turn in waiting:
            yield waiting.pop(turn)
            turn += 1
