"""Analysis on a Dask cluster (a LocalCluster of worker processes on 127.0.0.1): the output of
the local mode, whole even when a worker is lost, and a clear message without the extra."""

from __future__ import annotations

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from vyr_analyze.discovery import find_python_files
from vyr_analyze.scheduling import StopRequest, analyse_here, in_path_order

pytest.importorskip("dask.distributed", reason="dask is not installed (pip install '.[dask]')")

ROOT = Path(__file__).resolve().parents[2]
STDLIB = Path(sysconfig.get_paths()["stdlib"])


def output(results) -> bytes:
    return b"".join(bytes(record) for record, _ in in_path_order(results))


@pytest.fixture(scope="module")
def corpus(tmp_path_factory) -> list[str]:
    """The examples, a few hundred standard-library files, a syntax error and a missing file."""
    odd = tmp_path_factory.mktemp("odd")
    (odd / "broken.py").write_text("def f(:\n", encoding="utf-8")
    # A file whose analysis takes longer than the command waits between looks at Ctrl-C.
    slow = "".join(f"def f{i}(a, b: int = 1) -> int:\n    return a + b\n" for i in range(12_000))
    (odd / "slow.py").write_text(slow, encoding="utf-8")
    folders = ["email", "json", "asyncio", "http", "xml", "unittest", "importlib", "concurrent", "multiprocessing", "logging", "sqlite3"]
    paths = [str(ROOT / "examples"), *(str(STDLIB / name) for name in folders), str(odd), str(odd / "gone.py")]
    return find_python_files(paths).files


@pytest.fixture(scope="module")
def cluster():
    from vyr_analyze.cluster import Cluster

    with Cluster("local:2") as running:
        yield running


def test_the_cluster_writes_what_one_process_writes(cluster, corpus):
    assert len(corpus) > 200
    assert output(cluster.analyse(corpus, StopRequest())) == output(analyse_here(enumerate(corpus), StopRequest()))


def test_a_lost_worker_loses_no_record(cluster, corpus):
    results = cluster.analyse(corpus, StopRequest())
    first = next(results)
    victim = next(iter(cluster.client.scheduler_info()["workers"]))
    with pytest.raises(Exception):  # the worker process dies under the call: no answer comes
        cluster.client.run(os._exit, 1, workers=[victim])
    written = output([first, *results])
    assert written == output(analyse_here(enumerate(corpus), StopRequest()))


def test_a_stop_request_cancels_what_is_left(cluster, corpus):
    stop = StopRequest()
    results = cluster.analyse(corpus, stop)
    next(results)
    stop.requested = True
    assert len(list(results)) < len(corpus) - 1


def test_the_command_line_on_a_local_cluster(tmp_path):
    outputs = {}
    for name, options in {"cluster": ["--scheduler", "local:2"], "here": ["--jobs", "1"]}.items():
        outputs[name] = tmp_path / f"{name}.jsonl"
        finished = subprocess.run([sys.executable, "-m", "vyr_analyze", str(ROOT / "examples"), *options,
                                   "-o", str(outputs[name]), "--summary"], capture_output=True, timeout=300)
        assert finished.returncode == 0, finished.stderr.decode()
    assert outputs["cluster"].read_bytes() == outputs["here"].read_bytes()


def test_without_the_extra_the_scheduler_option_is_a_usage_error(tmp_path):
    prelude = ("import sys\nsys.modules['dask'] = None\nsys.modules['distributed'] = None\n"
               "from vyr_analyze.cli import main\nsys.exit(main(sys.argv[1:]))\n")
    finished = subprocess.run([sys.executable, "-c", prelude, str(ROOT / "examples"), "--scheduler", "local:2"],
                              capture_output=True, timeout=120, cwd=tmp_path)
    assert finished.returncode == 2
    assert "--scheduler needs dask and distributed: pip install 'vyr_utils[dask]'" in finished.stderr.decode()
    assert finished.stdout == b""
