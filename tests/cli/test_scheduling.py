"""How files are cut into chunks, which chunk goes out next, and the return to path order."""

from __future__ import annotations

import json
import random
from collections import deque
from pathlib import Path

import pytest

from vyr_analyze import scheduling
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


def examples_in_processes(monkeypatch, method, jobs=2):
    for name, value in START_METHODS[method].items():
        monkeypatch.setattr(scheduling, name, value)
    paths = [str(path) for path in sorted((ROOT / "examples").rglob("*.py"))]
    with scheduling.WorkerPool(jobs) as pool:
        records = [bytes(record) for record, _ in in_path_order(pool.analyse(paths, scheduling.StopRequest()))]
    return paths, records


@pytest.mark.parametrize("method", START_METHODS)
def test_workers_started_either_way_give_the_records_of_this_process(monkeypatch, method):
    paths, records = examples_in_processes(monkeypatch, method)
    expected = in_path_order(scheduling.analyse_here(enumerate(paths), scheduling.StopRequest()))
    assert records == [bytes(record) for record, _ in expected]


@pytest.mark.parametrize("method", START_METHODS)
def test_when_workers_cannot_start_this_process_analyses_the_files(monkeypatch, capsys, method):
    monkeypatch.setattr(scheduling.worker, "main", never_starts)
    monkeypatch.setattr(scheduling, "_WORKER_COMMAND", "raise SystemExit(3)")
    paths, records = examples_in_processes(monkeypatch, method)
    assert [json.loads(record)["path"] for record in records] == paths
    assert all(json.loads(record)["document"]["success"] for record in records)
    assert "the worker processes cannot start" in capsys.readouterr().err
