"""vyr-analyze over whole trees: which files, in which order, with which documents and status."""

from __future__ import annotations

import json
import os
import re
from pathlib import Path

import pytest

import vyr_utils

ROOT = Path(__file__).resolve().parents[2]

# The tree a Python developer has, and what a walk of it must keep.
TREE = {
    ".gitignore": "generated/\n*_pb2.py\n!keep_pb2.py\n",
    "pkg/__init__.py": "",
    "pkg/core.py": "import os\n\nclass Store:\n    def get(self, key):\n        return os.environ.get(key)\n\n"
                   "def test_store():\n    assert Store().get('HOME') is not None\n",
    "pkg/api_pb2.py": "X = 1\n",
    "pkg/keep_pb2.py": "Y = 2\n",
    "pkg/sub/.gitignore": "local.py\n",
    "pkg/sub/local.py": "Z = 3\n",
    "pkg/sub/mod.py": "def helper(x: int) -> int:\n    return x\n",
    "generated/gen.py": "G = 1\n",
    "venv/pyvenv.cfg": "home = /usr/bin\n",
    "venv/lib/site.py": "V = 1\n",
    ".hidden/secret.py": "S = 1\n",
    "__pycache__/cached.py": "C = 1\n",
    "build/built.py": "B = 1\n",
    "dist/dist.py": "D = 1\n",
    "node_modules/tool.py": "N = 1\n",
    "site-packages/lib.py": "L = 1\n",
    "notes.txt": "not Python\n",
    "broken.py": "def f(:\n",
}
KEPT = ["broken.py", "latin1.py", "locked.py", "pkg/__init__.py", "pkg/core.py", "pkg/keep_pb2.py", "pkg/sub/mod.py"]
LOCKED_IS_UNREADABLE = os.geteuid() != 0  # root reads files whatever their mode


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "project"
    for name, text in TREE.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    (root / "latin1.py").write_bytes(b"NAME = 'caf\xe9'\n")  # not UTF-8: the analysis cannot read it
    (root / "locked.py").write_text("L = 1\n")
    (root / "locked.py").chmod(0)
    (root / "pkg" / "loop").symlink_to(root, target_is_directory=True)
    return root


def round_trip(document):
    return json.loads(json.dumps(document))


def test_a_walk_gives_the_expected_files_in_order_with_their_documents(cli, read_records, project):
    result = cli(project, "--jobs", "1")
    assert result.returncode == 1, result.stderr  # broken.py and latin1.py failed
    lines = read_records(result.stdout)
    assert [line["path"] for line in lines] == [f"{project}/{name}" for name in KEPT]
    for line in lines:
        assert line["document"] == round_trip(vyr_utils.analyze_python_file(line["path"])), line["path"]
    errors = {Path(line["path"]).name: line["document"].get("error", "") for line in lines}
    assert errors["broken.py"].startswith("Parse error: ") and errors["latin1.py"].startswith("Failed to read file: ")
    assert errors["locked.py"].startswith("Failed to read file: ") is LOCKED_IS_UNREADABLE


def written(cli, output, *arguments) -> tuple[int, bytes]:
    """Exit status and output of a run: to standard output (a pipe), or to the file `output`,
    which the workers write themselves."""
    if output is None:
        result = cli(*arguments)
        return result.returncode, result.stdout
    return cli(*arguments, "-o", output).returncode, output.read_bytes()


@pytest.mark.parametrize("to_file", [False, True], ids=["pipe", "file"])
@pytest.mark.parametrize("paths", [["{project}"], ["examples"]])
def test_one_and_two_workers_write_the_same_bytes(cli, project, tmp_path, paths, to_file):
    arguments = [path.format(project=project) for path in paths]
    one, two = (written(cli, tmp_path / f"{jobs}.jsonl" if to_file else None, *arguments, "--jobs", jobs)
                for jobs in ("1", "2"))
    assert one == two and one[1].count(b"\n") > 3


def test_exclude_patterns_leave_out_what_they_match(cli, read_records, project):
    result = cli(project, "--exclude", "pkg/sub/", "--exclude", "*_pb2.py", "--exclude", "broken.py")
    assert [Path(line["path"]).relative_to(project).as_posix() for line in read_records(result.stdout)] == [
        "latin1.py", "locked.py", "pkg/__init__.py", "pkg/core.py"]


def test_several_paths_give_json_lines_in_path_order_each_file_once(cli, read_records):
    shop = "examples/shop/shop"
    result = cli(f"{shop}/orders.py", "examples/shop", f"{shop}/inventory.py")
    assert [line["path"] for line in read_records(result.stdout)] == [
        f"{shop}/__init__.py", f"{shop}/inventory.py", f"{shop}/orders.py", "examples/shop/tests/test_inventory.py"]


@pytest.mark.parametrize(("arguments", "status"), [
    (["examples/shop"], 0),
    (["examples/shop", "examples/shop/missing.py"], 2),
    (["examples/shop/missing.py"], 2),
    ([], 2),
    (["examples/shop", "--jobs", "0"], 2),
    (["examples/shop", "--pretty"], 2),
    (["examples/shop/shop/orders.py", "examples/shop/shop/inventory.py", "--method", "place"], 2),
    (["--machine-info", "examples/shop"], 2),
])
def test_exit_status(cli, arguments, status):
    assert cli(*arguments, "-o", os.devnull).returncode == status


def test_the_output_file_is_written(cli, read_records, tmp_path):
    output = tmp_path / "out.jsonl"
    assert cli("examples/shop", "-o", output).returncode == 0
    assert len(read_records(output.read_bytes())) == 4


def test_an_output_file_that_cannot_be_written_is_a_usage_error(cli, tmp_path):
    result = cli("examples/shop", "-o", tmp_path / "missing" / "out.jsonl")
    assert result.returncode == 2 and b"cannot write" in result.stderr


def summary_table(text: str) -> dict[str, str]:
    """The rows of a --summary table; a row under a heading (a line that ends with a colon) is
    keyed "heading / label"."""
    table, heading = {}, ""
    for line in text.splitlines():
        if line.endswith(":"):
            heading = line
            continue
        row = re.fullmatch(r"( *)(\S.*?)\s{2,}(\S.*)", line)
        assert row, text
        assert bool(row.group(1)) is (heading != "" and not line.startswith("wall time")), text
        table[f"{heading} / {row.group(2)}" if row.group(1) else row.group(2)] = row.group(3)
    return table


DETECTED = "functions a detector matched by name (the function's name and its calls; imports are not read):"


def test_summary_of_the_example_project(cli, tmp_path):
    result = cli("examples/shop", "--summary", "-o", os.devnull, "--cache-dir", tmp_path)
    assert result.returncode == 0
    table = summary_table(result.stderr.decode())
    assert re.fullmatch(r"\d+\.\d\d s", table.pop("wall time"))
    # shop/: Inventory (4 methods); OrderError, OrderLine (1), Order (2), OrderService (3);
    # bulk_totals and fetch_orders, which the database detector claims; tests/: two test functions.
    assert table == {
        "files": "4", "parse failures": "0", "read failures": "0", "analysis failures": "0",
        "cache hits": "0", "cache misses": "4",
        "folders walked": "3", "folders skipped: default names": "0", "folders skipped: hidden": "0",
        "folders skipped: virtual environments": "0", "folders skipped: .gitignore": "0",
        "folders skipped: --exclude": "0",
        "functions": "4", "methods": "10", "classes": "5", "test methods": "2",
        f"{DETECTED} / database": "1",
    }


def test_summary_counts_failures_by_kind(cli, project):
    lines = cli(project, "--summary", "-o", os.devnull).stderr.decode().splitlines()
    assert lines[-1].startswith("vyr-analyze: ")
    table = summary_table("\n".join(lines[:-1]))
    assert (table["files"], table["parse failures"], table["read failures"]) == ("7", "1", str(1 + LOCKED_IS_UNREADABLE))
    assert (table["functions"], table["methods"], table["classes"], table["test methods"]) == ("2", "1", "1", "1")


@pytest.mark.parametrize(("options", "skipped", "gained", "lost"), [
    ([], {"default names": "5", "hidden": "1", "virtual environments": "1", ".gitignore": "1", "--exclude": "0"},
     [], []),
    (["--exclude", "pkg/sub/"],
     {"default names": "5", "hidden": "1", "virtual environments": "1", ".gitignore": "1", "--exclude": "1"},
     [], ["pkg/sub/mod.py"]),
    # The default names walked too; hidden folders and virtual environments still left out.
    (["--no-default-excludes"],
     {"default names": "0", "hidden": "1", "virtual environments": "1", ".gitignore": "1", "--exclude": "0"},
     ["__pycache__/cached.py", "build/built.py", "dist/dist.py", "node_modules/tool.py", "site-packages/lib.py"], []),
])
def test_summary_counts_the_folders_left_out_by_rule(cli, read_records, project, tmp_path, options, skipped,
                                                      gained, lost):
    output = tmp_path / "out.jsonl"
    result = cli(project, "--summary", "-o", output, *options)
    table = summary_table("\n".join(result.stderr.decode().splitlines()[:-1]))
    assert {rule: table[f"folders skipped: {rule}"] for rule in skipped} == skipped
    found = [Path(line["path"]).relative_to(project).as_posix() for line in read_records(output.read_bytes())]
    assert found == sorted(set(KEPT) - set(lost) | set(gained))
