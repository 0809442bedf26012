"""How files are cut into chunks, which chunk goes out next, and the return to path order."""

from __future__ import annotations

import json
import os
import random
import signal
import time
from collections import deque
from pathlib import Path

import pytest

from vyr_analyze import scheduling, worker
from vyr_analyze.scheduling import Chunk, ChunkQueue, file_sizes, in_path_order, make_chunks

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize(("sizes", "jobs", "expected"), [
    # Small files share chunks of about the budget (here the 16 KiB floor).
    ([6_000] * 6, 2, [[0, 1], [2, 3], [4, 5]]),
    # A file above the budget is a chunk of its own, wherever it stands.
    ([1_000, 50_000, 1_000, 1_000, 90_000], 2, [[0], [1], [2, 3], [4]]),
    # A missing file counts as empty.
    ([None, 1_000], 4, [[0, 1]]),
])
def test_chunks_hold_consecutive_files_up_to_a_byte_budget(tmp_path, sizes, jobs, expected):
    paths = []
    for index, size in enumerate(sizes):
        path = tmp_path / f"{index}.py"
        if size is not None:
            path.write_bytes(b"#" * size)
        paths.append(str(path))
    chunks = make_chunks(paths, file_sizes(paths), jobs)
    assert [[index for index, _ in chunk.files] for chunk in chunks] == expected
    assert all(path == paths[index] for chunk in chunks for index, path in chunk.files)


@pytest.mark.parametrize(("sizes", "jobs", "expected"), [
    # Chunks of about the same size go out in path order, a small first one included.
    ([10] * 6, 2, [0, 1, 2, 3, 4, 5]),
    ([1] + [10] * 5, 2, [0, 1, 2, 3, 4, 5]),
    # A big last chunk goes ahead once the rest is no longer twice what the other worker
    # needs to keep busy while it runs, and not before.
    ([10] * 10 + [40], 2, [0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9]),
    ([10] * 10 + [40], 3, [10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]),
    # A single worker has nobody to keep busy.
    ([10, 10, 40], 1, [0, 1, 2]),
])
def test_chunks_go_out_in_path_order_unless_one_would_run_alone_at_the_end(sizes, jobs, expected):
    queue = ChunkQueue(deque(Chunk(deque([(i, f"{i}.py")]), size) for i, size in enumerate(sizes)), jobs)
    order = []
    while queue:
        order.append(queue.take().files[0][0])
    assert order == expected


def test_results_come_back_in_path_order_as_soon_as_their_turn_comes():
    indexes = list(range(50))
    random.Random(7).shuffle(indexes)
    released = []

    def results():
        for count, index in enumerate(indexes, 1):
            yield index, f"record {index}".encode(), None
            released.append((count, len(seen)))

    seen = []
    for record, _ in in_path_order(results()):
        seen.append(record)
    assert seen == [f"record {index}".encode() for index in range(50)]
    # After each arrival, every record up to the first one still missing has been released.
    for count, released_so_far in released:
        assert released_so_far == min(set(range(51)) - set(indexes[:count]))


def never_starts(arguments):
    raise SystemExit(3)


# How a worker starts: a copy of this process, or (where a copy is not safe) a fresh interpreter.
START_METHODS = {"fork": {}, "spawn": {"_can_fork": lambda: False}}


def examples_in_processes(monkeypatch, tmp_path, method, shared, jobs=2):
    """The examples' records from a pool; `shared`: the workers write them to a file themselves."""
    for name, value in START_METHODS[method].items():
        monkeypatch.setattr(scheduling, name, value)
    paths = [str(path) for path in sorted((ROOT / "examples").rglob("*.py"))]
    with open(tmp_path / "out.jsonl", "wb") as output:
        with scheduling.WorkerPool(jobs, scheduling.shared_output(output) if shared else None) as pool:
            # A record handed on is valid until the next one is asked for: copied at once.
            records = [record and bytes(record) for record, _ in in_path_order(pool.analyse(paths, scheduling.StopRequest()))]
    if shared:
        assert records == [None] * len(paths)
        return paths, (tmp_path / "out.jsonl").read_bytes().splitlines(keepends=True)
    return paths, records


def records_made_here(paths):
    results = scheduling.analyse_here(enumerate(paths), scheduling.StopRequest())
    return [bytes(record) for record, _ in in_path_order(results)]


SHARING = pytest.mark.parametrize("shared", [False, True], ids=["through-this-process", "written-by-workers"])


@SHARING
@pytest.mark.parametrize("method", START_METHODS)
def test_workers_started_either_way_give_the_records_of_this_process(monkeypatch, tmp_path, method, shared):
    paths, records = examples_in_processes(monkeypatch, tmp_path, method, shared)
    assert records == records_made_here(paths)


def dies_halfway_through(victim):
    """A record writer that leaves the victim's record half written and its worker killed."""
    write = worker.write_record

    def write_record(output, record):
        if json.loads(record)["path"] == victim:
            os.write(output, record[: len(record) // 2])
            os.kill(os.getpid(), signal.SIGKILL)
        write(output, record)

    return write_record


@pytest.mark.parametrize("position", [0.5, 1], ids=["amid-the-run", "last"])
def test_a_record_half_written_by_a_worker_that_died_is_cut_off(monkeypatch, tmp_path, position):
    paths = [str(path) for path in sorted((ROOT / "examples").rglob("*.py"))]
    victim = paths[int(position * (len(paths) - 1))]
    expected = records_made_here(paths)
    monkeypatch.setattr(worker, "write_record", dies_halfway_through(victim))
    _, records = examples_in_processes(monkeypatch, tmp_path, "fork", shared=True)
    assert_only_the_victim_failed(records, expected, paths, victim)


def assert_only_the_victim_failed(records, expected_records, paths, victim):
    assert [json.loads(record)["path"] for record in records] == paths
    for record, expected, path in zip(records, expected_records, paths):
        if path == victim:
            assert "ended by SIGKILL" in json.loads(record)["document"]["error"]
        else:
            assert record == expected


def test_records_a_dead_worker_kept_unwritten_are_made_again(monkeypatch, tmp_path):
    """The second worker makes its first file's record and dies on its last file while the first
    worker, slowed down, still holds the turn: the record it kept is lost with it."""
    paths = [str(path) for path in sorted((ROOT / "examples").rglob("*.py"))]
    analyse = worker.analyse
    expected = records_made_here(paths)

    def analyse_or_die(path):
        if path == paths[0]:
            time.sleep(0.5)
        elif path == paths[-1]:
            os.kill(os.getpid(), signal.SIGKILL)
        return analyse(path)

    monkeypatch.setattr(worker, "analyse", analyse_or_die)
    _, records = examples_in_processes(monkeypatch, tmp_path, "fork", shared=True)
    assert_only_the_victim_failed(records, expected, paths, paths[-1])


@SHARING
@pytest.mark.parametrize("method", START_METHODS)
def test_when_workers_cannot_start_this_process_analyses_the_files(monkeypatch, capsys, tmp_path, method, shared):
    monkeypatch.setattr(scheduling.worker, "main", never_starts)
    monkeypatch.setattr(scheduling, "_WORKER_COMMAND", "raise SystemExit(3)")
    paths, records = examples_in_processes(monkeypatch, tmp_path, method, shared)
    assert [json.loads(record)["path"] for record in records] == paths
    assert all(json.loads(record)["document"]["success"] for record in records)
    assert "the worker processes cannot start" in capsys.readouterr().err
