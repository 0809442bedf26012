"""The cache of records: a run served from it writes what a run without it writes, analyses only
the files that changed, and goes on without it, with one warning, whatever state its database
is in."""

from __future__ import annotations

import os
import random
import re
import resource
import shutil
import sqlite3
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import pytest

import vyr_utils
from vyr_analyze import cache, cli, scheduling

ROOT = Path(__file__).resolve().parents[2]
STDLIB = Path(sysconfig.get_paths()["stdlib"])


def summary_counts(stderr: str | bytes) -> tuple[int, int]:
    """The cache hits and misses of a --summary table."""
    text = stderr.decode() if isinstance(stderr, bytes) else stderr
    rows = dict(line.rsplit(None, 1) for line in text.splitlines() if line.startswith("cache "))
    return int(rows["cache hits"]), int(rows["cache misses"])


def warnings(stderr: bytes) -> list[str]:
    """The lines of standard error that speak of the cache, the rows of a summary aside."""
    return [line for line in stderr.decode().splitlines() if "cache" in line and not line.startswith("cache ")]


# --- a run served from the cache writes what a run without it writes ----------------------------


def test_runs_from_the_cache_write_the_bytes_of_a_run_without_it_on_the_standard_library(cli, tmp_path):
    plain = cli(STDLIB, "--no-cache", "--jobs", "2", "-o", tmp_path / "plain.jsonl")
    expected = (tmp_path / "plain.jsonl").read_bytes()
    files = expected.count(b"\n")
    folder = tmp_path / "cache"
    output = tmp_path / "out.jsonl"
    # (--jobs, to a file the workers write themselves or through this process, --cache-max-mb,
    # the hits expected): cold, warm in several ways, then half the cache dropped by a low size
    # bound, after which a run mixes hits and misses.
    runs = [("2", True, None, 0), ("1", True, None, files), ("2", True, None, files), ("3", False, None, files),
            ("2", True, "8", files), ("2", True, None, None), ("1", False, None, files)]
    for jobs, to_file, bound, hits in runs:
        arguments = [STDLIB, "--jobs", jobs, "--cache-dir", folder, "--summary", *(["-o", output] if to_file else [])]
        result = cli(*arguments, *(["--cache-max-mb", bound] if bound else []))
        written = output.read_bytes() if to_file else result.stdout
        assert (result.returncode, written == expected) == (plain.returncode, True), (jobs, to_file, bound)
        counted = summary_counts(result.stderr)
        if hits is None:
            assert 0 < counted[0] < files and counted[1] == files - counted[0], counted
        else:
            assert counted == (hits, files - hits), (jobs, to_file, bound)
        if bound:
            assert os.path.getsize(cache.database_path(str(folder))) <= int(bound) * 1_000_000


# --- only what changed is analysed again -------------------------------------------------------

TREE = {
    "app/__init__.py": b"",
    "app/models.py": b"class Order:\n    def total(self, lines):\n        return sum(lines)\n",
    "app/views.py": b"from app.models import Order\n\ndef show(order_id: int) -> str:\n    return str(order_id)\n",
    "app/broken.py": b"def f(:\n",  # a parse failure: its document depends on its text only
    "app/latin1.py": b"# -*- coding: latin-1 -*-\nNAME = 'caf\xe9'\n",  # analysed by path, kept after a check
    "app/not_utf8.py": b"NAME = 'caf\xe9'\n",  # cannot be decoded in any case
    "app/bom.py": b"\xef\xbb\xbfX = 1\n",
    "tests/test_models.py": b"def test_total():\n    assert True\n",
}


def make_tree(root: Path, files: dict[str, bytes] = TREE) -> Path:
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(content)
    return root


@pytest.fixture
def tree(tmp_path):
    return make_tree(tmp_path / "tree")


class Counted:
    """What runs made in this process and its forked workers did: the files analysed and the
    files read and hashed, each a line in a log (the workers are copies of this process)."""

    def __init__(self, monkeypatch, folder: Path) -> None:
        self.analysed, self.read = folder / "analysed.log", folder / "read.log"
        # (module, function, log, the argument that names the file)
        for module, name, log, position in ((vyr_utils, "analyze_python_file", self.analysed, 0),
                                            (vyr_utils, "analyze_python_code", self.analysed, 1),
                                            (cache, "_read", self.read, 0)):
            monkeypatch.setattr(module, name, self.logging(getattr(module, name), log, position))

    @staticmethod
    def logging(function, log: Path, position: int):
        def logged(*args):
            with open(log, "a", encoding="utf-8") as handle:
                handle.write(f"{args[position]}\n")
            return function(*args)

        return logged

    def take(self) -> tuple[list[str], list[str]]:
        """The files analysed and the files read since the last call, by name."""
        taken = []
        for log in (self.analysed, self.read):
            taken.append(sorted(Path(line).name for line in log.read_text().splitlines()) if log.exists() else [])
            log.unlink(missing_ok=True)
        return taken[0], taken[1]


def run_here(root, folder, output, *options) -> int:
    return cli.main([str(root), "--cache-dir", str(folder), "--quiet", "-o", str(output), *options])


def put_back_times(path: Path, before: os.stat_result) -> None:
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def same_size_other_bytes(path: Path) -> None:
    """Other bytes of the same length, with the modification time put back as it was: only the
    change time shows it."""
    before = path.stat()
    path.write_bytes(path.read_bytes().replace(b"sum(lines)", b"max(lines)"))
    put_back_times(path, before)
    assert path.stat().st_size == before.st_size and path.stat().st_mtime_ns == before.st_mtime_ns


def rename(old: Path, new: Path) -> None:
    old.rename(new)


# Each change: what it does to the tree, then the files a run analyses and the files it reads.
CHANGES = {
    "nothing": (lambda root: None, [], []),
    "one file rewritten": (lambda root: (root / "app/views.py").write_text("def show():\n    return 2\n"),
                           ["views.py"], ["views.py"]),
    "same size, mtime put back": (lambda root: same_size_other_bytes(root / "app/models.py"),
                                  ["models.py"], ["models.py"]),
    "touched": (lambda root: os.utime(root / "app/models.py"), [], ["models.py"]),
    "a file added": (lambda root: (root / "app/new.py").write_text("Y = 2\n"), ["new.py"], ["new.py"]),
    "a file removed": (lambda root: (root / "app/views.py").unlink(), [], []),
    # The same bytes under another name: the path is in the record.
    "a file renamed": (lambda root: rename(root / "app/models.py", root / "app/orders.py"),
                       ["orders.py"], ["orders.py"]),
}


@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.parametrize(("change", "analysed", "read"), CHANGES.values(), ids=CHANGES)
def test_a_run_after_a_change_analyses_only_what_changed(monkeypatch, capsys, tmp_path, tree, jobs,
                                                         change, analysed, read):
    # Stats vouch for bytes a twentieth of a second after the file's last change; the tree is
    # older than that when it is first read.
    monkeypatch.setattr(cache, "SETTLED_NS", 50_000_000)
    time.sleep(0.2)
    counted = Counted(monkeypatch, tmp_path)
    folder, output = tmp_path / "cache", tmp_path / "out.jsonl"
    status = run_here(tree, folder, output, "--jobs", jobs)
    assert status == 1  # broken.py and not_utf8.py fail
    assert counted.take() == (sorted(Path(name).name for name in TREE), sorted(Path(name).name for name in TREE))
    capsys.readouterr()

    change(tree)
    assert run_here(tree, folder, output, "--jobs", jobs, "--summary") == status
    files = len(list(tree.rglob("*.py")))
    assert counted.take() == (analysed, read)
    assert summary_counts(capsys.readouterr().err) == (files - len(analysed), len(analysed))
    served = output.read_bytes()
    assert run_here(tree, folder, output, "--no-cache") == status
    assert served == output.read_bytes()


def test_a_stat_taken_soon_after_the_last_change_does_not_vouch_for_the_bytes(monkeypatch, tmp_path, tree):
    """A file may be written again within the same tick of the clock after it was read, and
    then show the same stat with other bytes: its stat is recorded only when its last change was
    long enough before the read, and until then its bytes are hashed on every run."""
    counted = Counted(monkeypatch, tmp_path)
    folder, output = tmp_path / "cache", tmp_path / "out.jsonl"
    run_here(tree, folder, output, "--jobs", "1")
    counted.take()
    run_here(tree, folder, output, "--jobs", "1")
    analysed, read = counted.take()
    assert (analysed, len(read)) == ([], len(TREE))
    monkeypatch.setattr(cache, "SETTLED_NS", 0)  # now the files count as settled
    run_here(tree, folder, output, "--jobs", "1")
    assert counted.take() == ([], sorted(Path(name).name for name in TREE))  # read, stats recorded
    run_here(tree, folder, output, "--jobs", "1")
    assert counted.take() == ([], [])


def out_of_memory_once(monkeypatch, tree):
    """The analysis of views.py fails for want of memory, this once."""
    analyse = vyr_utils.analyze_python_code

    def failing(code, path):
        if path.endswith("views.py"):
            raise MemoryError
        return analyse(code, path)

    monkeypatch.setattr(vyr_utils, "analyze_python_code", failing)
    return "views.py"


def rewritten_while_analysed(monkeypatch, tree):
    """latin1.py (analysed by its path, not being UTF-8) is written again between the cache's
    read and the analysis's."""
    analyse = vyr_utils.analyze_python_file

    def rewriting(path):
        if path.endswith("latin1.py"):
            Path(path).write_bytes(b"# -*- coding: latin-1 -*-\nNAME = '\xe0 la carte'\n")
        return analyse(path)

    monkeypatch.setattr(vyr_utils, "analyze_python_file", rewriting)
    return "latin1.py"


@pytest.mark.parametrize("mishap", [out_of_memory_once, rewritten_while_analysed])
def test_a_record_that_is_not_that_of_the_bytes_hashed_is_not_kept(monkeypatch, tmp_path, tree, mishap):
    folder, output = tmp_path / "cache", tmp_path / "out.jsonl"
    with monkeypatch.context() as inside:
        name = mishap(inside, tree)
        run_here(tree, folder, output, "--jobs", "1")
    (tree / "app" / name).write_bytes(TREE[f"app/{name}"])  # the bytes hashed in that run, once more
    counted = Counted(monkeypatch, tmp_path)
    run_here(tree, folder, output, "--jobs", "1")
    assert counted.take()[0] == [name]
    served = output.read_bytes()
    run_here(tree, folder, output, "--no-cache")
    assert served == output.read_bytes()


def rebuilt_module(monkeypatch, tmp_path):
    """The module's extension file as a rebuild leaves it: other bytes."""
    copy = tmp_path / Path(vyr_utils.__file__).name
    copy.write_bytes(Path(vyr_utils.__file__).read_bytes() + b"\0")
    monkeypatch.setattr(vyr_utils, "__file__", str(copy))


def other_interpreter(monkeypatch, tmp_path):
    monkeypatch.setattr(sys, "version", sys.version.replace(".", ".9", 1))


def path_spelled_otherwise(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path / "tree")


@pytest.mark.parametrize("situation", [rebuilt_module, other_interpreter, path_spelled_otherwise])
def test_every_file_is_analysed_again_for_another_build_interpreter_or_path_text(monkeypatch, tmp_path, tree,
                                                                                 situation):
    counted = Counted(monkeypatch, tmp_path)
    folder, output = tmp_path / "cache", tmp_path / "out.jsonl"
    monkeypatch.chdir(tmp_path)
    target = Path("tree/app")  # relative: the records hold the path as given
    run_here(target, folder, output)
    counted.take()
    with monkeypatch.context() as inside:
        situation(inside, tmp_path)
        here = target if situation is not path_spelled_otherwise else Path("app")
        run_here(here, folder, output)
        assert len(counted.take()[0]) == len(list(tree.glob("app/*.py")))
        served = output.read_bytes()
        run_here(here, folder, output, "--no-cache")
        assert served == output.read_bytes()
    counted.take()
    run_here(target, folder, output)  # back as it was: its entries are still there
    assert counted.take()[0] == []


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_workers_started_either_way_use_the_cache(monkeypatch, capsys, tmp_path, tree, method):
    if method == "spawn":
        monkeypatch.setattr(scheduling, "_can_fork", lambda: False)
    folder, output = tmp_path / "cache", tmp_path / "out.jsonl"
    run_here(tree, folder, output, "--no-cache")
    expected = output.read_bytes()
    for hits in (0, len(TREE)):
        capsys.readouterr()
        run_here(tree, folder, output, "--jobs", "2", "--summary")
        assert summary_counts(capsys.readouterr().err) == (hits, len(TREE) - hits)
        assert output.read_bytes() == expected


# --- a cache in any state: the run goes on without it, with one warning -------------------------


def damage(database: Path, start: float, end: float) -> None:
    data = bytearray(database.read_bytes())
    low, high = int(len(data) * start), int(len(data) * end)
    data[low:high] = random.Random(7).randbytes(high - low)
    database.write_bytes(bytes(data))


def foreign_database(database: Path) -> None:
    database.unlink()
    connection = sqlite3.connect(database)
    connection.execute("CREATE TABLE notes (text TEXT)")
    connection.commit()
    connection.close()


def other_schema_version(database: Path) -> None:
    connection = sqlite3.connect(database)
    connection.execute("PRAGMA user_version = 99")
    connection.close()


def swap_values(database: Path) -> None:
    """Two entries' values exchanged: each decompresses well, to the record of another key."""
    connection = sqlite3.connect(database)
    (first, one), (second, other) = connection.execute("SELECT id, value FROM blobs LIMIT 2").fetchall()
    connection.executemany("UPDATE blobs SET value = ? WHERE id = ?", [(other, first), (one, second)])
    connection.commit()
    connection.close()


def flip_a_byte(database: Path) -> None:
    """One bit of a value's compressed bytes changed, halfway through."""
    connection = sqlite3.connect(database)
    key, value = connection.execute("SELECT id, value FROM blobs LIMIT 1").fetchone()
    changed = bytearray(value)
    changed[len(changed) // 2] ^= 0x10
    connection.execute("UPDATE blobs SET value = ? WHERE id = ?", (bytes(changed), key))
    connection.commit()
    connection.close()


# How a database left by a run is spoilt.
SPOILT = {
    "values exchanged": swap_values,
    "a value's bit changed": flip_a_byte,
    "truncated": lambda database: os.truncate(database, database.stat().st_size // 2),
    "garbage": lambda database: damage(database, 0, 1),
    "garbage in the middle": lambda database: damage(database, 0.3, 0.7),
    "another program's database": foreign_database,
    "another schema version": other_schema_version,
}


@pytest.fixture
def bulky_tree(tmp_path):
    """The tree with bulkier files: their entries take several pages of the database each."""
    texts = {f"app/data_{index}.py": f"BLOB = {random.Random(index).randbytes(24_000).hex()!r}\n".encode()
             for index in range(6)}
    return make_tree(tmp_path / "tree", {**TREE, **texts})


def expected_run(cli, tree) -> subprocess.CompletedProcess:
    return cli(tree, "--no-cache", "--jobs", "2")


def assert_run_went_on_with_one_warning(result, expected) -> None:
    assert (result.returncode, result.stdout == expected.stdout) == (expected.returncode, True)
    assert b"Traceback" not in result.stderr, result.stderr.decode()
    lines = warnings(result.stderr)
    assert len(lines) == 1 and lines[0].startswith("vyr-analyze: the cache "), result.stderr.decode()
    assert result.stderr.decode().splitlines()[-1] == expected.stderr.decode().splitlines()[-1]  # the failure line


@pytest.mark.parametrize("spoil", SPOILT.values(), ids=SPOILT)
def test_a_spoilt_database_is_left_alone_until_cleared(cli, tmp_path, bulky_tree, spoil):
    folder = tmp_path / "cache"
    expected = expected_run(cli, bulky_tree)
    cli(bulky_tree, "--jobs", "2", "--cache-dir", folder)
    spoil(Path(cache.database_path(str(folder))))
    assert_run_went_on_with_one_warning(cli(bulky_tree, "--jobs", "2", "--cache-dir", folder), expected)
    assert cli("cache", "clear", "--cache-dir", folder).returncode == 0
    for hits in (0, len(list(bulky_tree.rglob("*.py")))):  # a new cache, which then serves the run
        result = cli(bulky_tree, "--jobs", "2", "--cache-dir", folder, "--summary")
        assert (result.stdout == expected.stdout, warnings(result.stderr)) == (True, [])
        assert summary_counts(result.stderr)[0] == hits


def read_only_command(folder: Path, command: list[str]) -> list[str]:
    """command with folder read-only to it: by its mode, or, for root, whom modes do not stop,
    on a read-only mount of its own (a mount namespace of the command's)."""
    if os.geteuid() != 0:
        for path in [folder, *folder.iterdir()]:
            path.chmod(0o555 if path.is_dir() else 0o444)
        return command
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--map-root-user", "--mount", "true"], capture_output=True).returncode != 0:
        pytest.skip("root cannot be kept from writing a folder here: no mount namespace to be had")
    script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"'
    return ["unshare", "--map-root-user", "--mount", "sh", "-c", script, str(folder), *command]


def test_a_read_only_cache_folder(cli, tmp_path, bulky_tree):
    folder = tmp_path / "cache"
    expected = expected_run(cli, bulky_tree)
    cli(bulky_tree, "--jobs", "2", "--cache-dir", folder)
    command = read_only_command(folder, [sys.executable, "-m", "vyr_analyze", str(bulky_tree), "--jobs", "2",
                                         "--cache-dir", str(folder)])
    try:
        result = subprocess.run(command, capture_output=True, timeout=300, cwd=ROOT)
    finally:
        for path in [folder, *folder.iterdir()]:
            path.chmod(0o755 if path.is_dir() else 0o644)
    assert_run_went_on_with_one_warning(result, expected)


HOLD_LOCK = """
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("PRAGMA locking_mode = EXCLUSIVE")
connection.execute("BEGIN EXCLUSIVE")
connection.execute("INSERT INTO meta VALUES ('held', 'yes')")
print("locked", flush=True)
sys.stdin.read()
"""


def test_a_database_another_process_keeps_locked(cli, tmp_path, bulky_tree):
    folder = tmp_path / "cache"
    expected = expected_run(cli, bulky_tree)
    cli(bulky_tree, "--jobs", "2", "--cache-dir", folder)
    holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, cache.database_path(str(folder))],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"locked\n"
        result = cli(bulky_tree, "--jobs", "2", "--cache-dir", folder)
    finally:
        holder.communicate(timeout=60)
    assert_run_went_on_with_one_warning(result, expected)
    assert "locked" in warnings(result.stderr)[0]


def limit_file_size() -> None:
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_full_disk_midway(cli, tmp_path, bulky_tree, jobs):
    """The database may be made, but not grow past 256 KiB (a file size limit fails the write as
    a full disk does), so the workers meet the fault as they write their entries."""
    expected = expected_run(cli, bulky_tree)
    result = cli(bulky_tree, "--jobs", jobs, "--cache-dir", tmp_path / "cache", preexec_fn=limit_file_size)
    assert_run_went_on_with_one_warning(result, expected)
    assert "full" in warnings(result.stderr)[0]


# --- sharing, managing and bounding the cache ---------------------------------------------------


def test_two_runs_at_once_share_one_cache(tmp_path, slow_source):
    files = {f"pkg/m{index:02}.py": f"# module {index}\n{slow_source(300)}".encode() for index in range(40)}
    root = make_tree(tmp_path / "tree", files)
    folder = tmp_path / "cache"
    command = [sys.executable, "-m", "vyr_analyze", str(root), "--jobs", "2", "--cache-dir", str(folder), "--summary"]
    expected = subprocess.run([*command, "--no-cache"], capture_output=True, timeout=300).stdout
    runs = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
    for run in runs:
        output, errors = run.communicate(timeout=300)
        assert (run.returncode, output == expected, warnings(errors)) == (0, True, [])
    again = subprocess.run(command, capture_output=True, timeout=300)
    assert again.stdout == expected and summary_counts(again.stderr) == (len(files), 0)


def info(cli, **options) -> dict[str, str]:
    result = cli("cache", "info", **options)
    assert result.returncode == 0, result.stderr
    return dict(re.fullmatch(r"(\S.*?)\s{2,}(\S.*)", line).groups() for line in result.stdout.decode().splitlines())


def test_cache_info_and_clear_in_the_user_cache_folder(cli, tmp_path, tree):
    home = tmp_path / "home-cache"
    environment = {**os.environ, "XDG_CACHE_HOME": str(home)}
    database = home / "vyr-analyze" / cache.DATABASE_NAME
    cli(tree, "--no-cache", env=environment)
    assert not home.exists()
    files = len(TREE)
    assert info(cli, env=environment)["entries"] == "0 (there is no cache yet)"
    for hits in (0, files):
        cli(tree, env=environment)
        shown = info(cli, env=environment)
        assert shown["cache"] == str(database)
        assert shown["entries"] == f"{files} ({files} of this module build and interpreter)"
        assert shown["last run"].startswith(f"{hits} hits, {files - hits} misses (finished ")
    cleared = cli("cache", "clear", env=environment)
    assert cleared.returncode == 0 and cleared.stdout.decode().startswith(f"removed the cache {database} (")
    assert not database.exists()
    assert cli("cache", "clear", env=environment).stdout.decode() == f"no cache at {database}\n"


def test_past_the_size_bound_the_least_recently_used_entries_go(cli, tmp_path):
    """Three groups of files whose entries take about a third of the bound each: two fit, the
    third goes past it, and entries then go, least recently used first (the group used before
    the other two), until the cache holds 0.8 of the bound."""
    groups = {}
    for group in "abc":
        texts = {f"{group}/m{index}.py": f"DATA = {random.Random(group + str(index)).randbytes(6_000).hex()!r}\n"
                 .encode() for index in range(37)}
        groups[group] = make_tree(tmp_path / "tree", texts) / group
    folder = tmp_path / "cache"

    def hits(group: str) -> int:
        result = cli(groups[group], "--cache-dir", folder, "--cache-max-mb", "1", "--summary", "-o", os.devnull)
        return summary_counts(result.stderr)[0]

    def kept() -> dict[str, int]:
        connection = sqlite3.connect(cache.database_path(str(folder)))
        paths = [Path(os.fsdecode(path)).parent.name for (path,) in connection.execute("SELECT path FROM entries")]
        connection.close()
        return {group: paths.count(group) for group in groups}

    assert [hits("a"), hits("b"), hits("a")] == [0, 0, 37]
    assert kept() == {"a": 37, "b": 37, "c": 0}
    assert hits("c") == 0
    left = kept()
    assert (left["a"], left["c"]) == (37, 37) and left["b"] < 37
    assert os.path.getsize(cache.database_path(str(folder))) <= 1_000_000
