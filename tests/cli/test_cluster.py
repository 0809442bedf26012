"""Analysis on a Dask cluster (a LocalCluster of worker processes on 127.0.0.1): the output of
the local mode, whole even when a worker is lost, and a clear message without the extra."""

from __future__ import annotations

import importlib.util
import json
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from vyr_analyze.discovery import find_python_files

# Not imported here (see DRIVER): only looked for.
if importlib.util.find_spec("distributed") is None:
    pytest.skip("dask is not installed (pip install '.[dask]')", allow_module_level=True)

ROOT = Path(__file__).resolve().parents[2]
STDLIB = Path(sysconfig.get_paths()["stdlib"])


@pytest.fixture(scope="module")
def corpus(tmp_path_factory) -> list[str]:
    """The examples, a few hundred standard-library files, a syntax error and a missing file."""
    odd = tmp_path_factory.mktemp("odd")
    (odd / "broken.py").write_text("def f(:\n", encoding="utf-8")
    # A file whose analysis takes longer than the command waits between looks at Ctrl-C.
    slow = "".join(f"def f{i}(a, b: int = 1) -> int:\n    return a + b\n" for i in range(12_000))
    (odd / "slow.py").write_text(slow, encoding="utf-8")
    folders = ["email", "json", "asyncio", "http", "xml", "unittest", "importlib", "concurrent", "multiprocessing",
               "logging", "sqlite3", "ctypes", "urllib", "wsgiref", "html", "xmlrpc", "curses", "zoneinfo"]
    paths = [str(ROOT / "examples"), *(str(STDLIB / name) for name in folders), str(odd), str(odd / "gone.py")]
    return find_python_files(paths).files


# Runs in a process of its own: a cluster's client leaves threads behind in the process that
# ran it, and the other tests fork worker processes, which a process with threads must not do.
DRIVER = """
import json, os, sys
from vyr_analyze.cluster import Cluster
from vyr_analyze.scheduling import StopRequest, analyse_here, in_path_order


def output(results):
    return b"".join(bytes(record) for record, _ in in_path_order(results))


def main():
    corpus = json.loads(sys.stdin.read())
    here = output(analyse_here(enumerate(corpus), StopRequest()))
    found = {}
    with Cluster("local:2") as cluster:
        found["same"] = output(cluster.analyse(corpus, StopRequest())) == here

        results = cluster.analyse(corpus, StopRequest())
        first = next(results)
        victim = next(iter(cluster.client.scheduler_info()["workers"]))
        try:
            cluster.client.run(os._exit, 1, workers=[victim])  # the worker process dies under the call
        except Exception:
            pass
        found["same_after_a_lost_worker"] = output([first, *results]) == here

        stop = StopRequest()
        results = cluster.analyse(corpus, stop)
        next(results)
        stop.requested = True
        found["after_the_stop"] = len(list(results))
    print(json.dumps(found))


if __name__ == "__main__":
    main()
"""


@pytest.fixture(scope="module")
def cluster_run(corpus, tmp_path_factory):
    driver = tmp_path_factory.mktemp("driver") / "driver.py"
    driver.write_text(DRIVER, encoding="utf-8")
    finished = subprocess.run([sys.executable, str(driver)], input=json.dumps(corpus).encode(), capture_output=True,
                              timeout=600)
    assert finished.returncode == 0, finished.stderr.decode()[-3000:]
    return json.loads(finished.stdout.decode().splitlines()[-1])


def test_the_cluster_writes_what_one_process_writes(cluster_run, corpus):
    assert len(corpus) > 200
    assert cluster_run["same"] is True


def test_a_lost_worker_loses_no_record(cluster_run):
    assert cluster_run["same_after_a_lost_worker"] is True


def test_a_stop_request_cancels_what_is_left(cluster_run, corpus):
    assert cluster_run["after_the_stop"] < len(corpus) - 1


def test_the_command_line_on_a_local_cluster(tmp_path):
    outputs, summaries = {}, {}
    for name, options in {"cluster": ["--scheduler", "local:2"], "here": ["--jobs", "1"]}.items():
        outputs[name] = tmp_path / f"{name}.jsonl"
        finished = subprocess.run([sys.executable, "-m", "vyr_analyze", str(ROOT / "examples"), *options,
                                   "-o", str(outputs[name]), "--summary", "--cache-dir", str(tmp_path / f"{name}-cache")],
                                  capture_output=True, timeout=300)
        assert finished.returncode == 0, finished.stderr.decode()
        summaries[name] = finished.stderr
    assert outputs["cluster"].read_bytes() == outputs["here"].read_bytes()
    # The command keeps what the workers sent back; a second run takes it all from the cache.
    again = subprocess.run([sys.executable, "-m", "vyr_analyze", str(ROOT / "examples"), "--scheduler", "local:2",
                            "-o", str(tmp_path / "again.jsonl"), "--summary", "--cache-dir",
                            str(tmp_path / "cluster-cache")], capture_output=True, timeout=300)
    assert again.returncode == 0, again.stderr.decode()
    assert (tmp_path / "again.jsonl").read_bytes() == outputs["here"].read_bytes()
    rows = dict(line.rsplit(None, 1) for line in again.stderr.decode().splitlines() if line.startswith("cache "))
    assert rows.get("cache misses") == "0" and int(rows.get("cache hits", 0)) > 0, again.stderr.decode()


def test_without_the_extra_the_scheduler_option_is_a_usage_error():
    prelude = ("import sys\nsys.modules['dask'] = None\nsys.modules['distributed'] = None\n"
               "from vyr_analyze.cli import main\nsys.exit(main(sys.argv[1:]))\n")
    finished = subprocess.run([sys.executable, "-c", prelude, str(ROOT / "examples"), "--scheduler", "local:2"],
                              capture_output=True, timeout=120, cwd=ROOT)
    assert finished.returncode == 2
    assert "--scheduler needs dask and distributed: pip install 'vyr_utils[dask]'" in finished.stderr.decode()
    assert finished.stdout == b""
