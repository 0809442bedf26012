"""Analysing many files on a Dask cluster instead of local worker processes.

`--scheduler ADDRESS` connects to a running scheduler (`dask.distributed.Client(ADDRESS)`);
`--scheduler local:N` starts a LocalCluster of N worker processes on 127.0.0.1 for the run. The
files go out in the chunks the local mode makes (consecutive paths of about the same number
of bytes), each chunk one task that the workers run with the very function the local mode
runs, `worker.analyse`, and that returns the chunk's JSON Lines records. The cache of records, if
on, is this process's: it serves what it holds before anything goes out, and keeps what the
workers send back; the workers need no access to it. The workers read the
files themselves, so they must see the same file system (a shared volume); a file a worker
cannot read becomes that file's failure record, as locally. Results come back as `Result`s,
which the command puts in path order and writes, so the output is byte for byte the output of
`--jobs 1`.

A task whose worker is lost is run again by the scheduler (a lost worker's tasks are
rescheduled, and a task that fails is retried `TASK_RETRIES` times). A stop request (Ctrl-C)
cancels what has not come back.

dask and distributed are an optional extra: `pip install 'vyr_utils[dask]'`.
"""

from __future__ import annotations

import logging
from collections.abc import Generator, Sequence
from typing import Any

import orjson

from vyr_analyze import worker
from vyr_analyze.cache import Cache, Probe
from vyr_analyze.scheduling import Result, StopRequest, file_sizes, make_chunks
from vyr_analyze.summary import Tally

TASK_RETRIES = 3
POLL_SECONDS = 0.25  # how often a waiting run looks at the stop request
LOCAL_PREFIX = "local:"
MISSING_EXTRA = "--scheduler needs dask and distributed: pip install 'vyr_utils[dask]'"


class SchedulerError(ValueError):
    """The --scheduler value cannot be used (the message says why)."""


def analyse_chunk(files: Sequence[tuple[int, str]]) -> list[tuple[int, bytes, Tally]]:
    """Runs on a worker: the records of a chunk's files, each as the local mode makes it."""
    with worker.collector_paused():
        return [(index, *worker.outcome(path, worker.analyze_document(path))) for index, path in files]


def local_workers(address: str) -> int | None:
    """N of "local:N"; None for the address of a running scheduler."""
    if not address.startswith(LOCAL_PREFIX):
        return None
    text = address[len(LOCAL_PREFIX):]
    if not text.isdigit() or int(text) < 1:
        raise SchedulerError(f"--scheduler {address!r}: expected local:N with N at least 1")
    return int(text)


def check_available(address: str) -> None:
    """Raises SchedulerError when the extra is not installed or the address is malformed."""
    local_workers(address)
    try:
        import dask.distributed  # noqa: F401
    except ImportError:
        raise SchedulerError(MISSING_EXTRA) from None


class Cluster:
    """A client of the scheduler for the length of a run, and the local cluster it started."""

    def __init__(self, address: str) -> None:
        from dask.distributed import Client, LocalCluster

        # The scheduler's and workers' own log lines would mix with the command's messages.
        for name in ("distributed", "bokeh", "tornado"):
            logging.getLogger(name).setLevel(logging.ERROR)
        count = local_workers(address)
        self.local = None
        if count is not None:
            self.local = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=logging.ERROR)
            self.client = Client(self.local)
        else:
            self.client = Client(address, timeout="30s")

    def __enter__(self) -> Cluster:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.client.close()
        if self.local is not None:
            self.local.close()

    def threads(self) -> int:
        return max(1, sum(self.client.nthreads().values()))

    def analyse(self, paths: Sequence[str], stop: StopRequest,
                cache: Cache | None = None) -> Generator[Result, None, None]:
        """The results of every file, in the order they come back. With a cache, what it holds
        comes from it at once and only the other files go out; what comes back is kept there."""
        from dask.distributed import wait

        probes: dict[int, Probe | None] = {}
        sent: list[tuple[int, str]] = []
        for index, path in enumerate(paths):
            probe = cache.probe(path) if cache is not None else None
            if probe is not None and probe.hit is not None:
                yield (index, *probe.hit)
            else:
                probes[index] = probe
                sent.append((index, path))
        chunks = make_chunks([path for _, path in sent], file_sizes([path for _, path in sent]), self.threads())
        # Earlier chunks first, as their records are written first.
        files = {self.client.submit(analyse_chunk, [sent[i] for i, _ in chunk.files], retries=TASK_RETRIES,
                                    pure=False, priority=-number): [sent[i] for i, _ in chunk.files]
                 for number, chunk in enumerate(chunks)}
        reruns = dict.fromkeys(files, 0)
        pending = set(files)
        try:
            while pending and not stop.requested:
                try:
                    done, pending = wait(pending, timeout=POLL_SECONDS, return_when="FIRST_COMPLETED")
                except TimeoutError:  # nothing came back in that time: look at the stop request
                    continue
                for future in done:
                    if future.status == "error":  # failed every try
                        yield from _failed(future, files[future])
                        continue
                    records = _records(future)
                    if records is not None:
                        for index, record, counts in records:
                            _keep(cache, probes.get(index), record, counts)
                            yield index, record, counts
                    elif reruns[future] < TASK_RETRIES:
                        # The result was held by a worker that is gone: the task runs again.
                        reruns[future] += 1
                        future.retry()
                        pending.add(future)
                    else:
                        yield from _failed(future, files[future])
        finally:
            if pending and self.client.status == "running":
                self.client.cancel(list(pending))


def _keep(cache: Cache | None, probe: Probe | None, record: bytes, counts: Tally) -> None:
    """Keeps a record a worker made in this process's cache; the cache itself checks that its
    document is the one of the bytes it hashed here (the worker read the file on its own)."""
    if cache is None or probe is None or cache.off:
        return
    try:
        document = orjson.loads(record)["document"]
    except (orjson.JSONDecodeError, KeyError, TypeError):
        return
    cache.keep(probe, document, record, counts)


def _records(future: Any) -> list[tuple[int, bytes, Tally]] | None:
    """The chunk's results; None when they were lost with their worker."""
    if future.status != "finished":
        return None
    try:
        return future.result()
    except Exception:  # noqa: BLE001 - the worker holding the result went away meanwhile
        return None


def _failed(future: Any, files: list[tuple[int, str]]) -> Generator[Result, None, None]:
    """Failure records for a chunk whose task failed every try, as for a file whose worker
    process died in the local mode."""
    error = future.exception() if future.status == "error" else f"the task was {future.status}"
    message = f"Analysis failed: the chunk's task failed: {type(error).__name__}: {error}"
    for index, path in files:
        yield (index, *worker.outcome(path, worker.failure_document(message)))
