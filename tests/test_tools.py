"""The developer tools: the benchmark and the tree fuzzer run and report."""

import ast
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=300, cwd=ROOT)


def test_benchmark_reports_a_ratio_over_every_parseable_file_of_a_tree(tmp_path):
    (tmp_path / "a.py").write_text("import os\n\ndef f(x: int) -> int:\n    return x + 1\n")
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "b.py").write_text("class A:\n    def m(self):\n        pass\n")
    (tmp_path / "broken.py").write_text("def (:\n")
    result = run("bench/bench.py", str(tmp_path), "--rounds", "2", "--small-calls", "20")
    assert result.returncode == 0, result.stderr
    assert "(2 files," in result.stdout
    for figure in (
        r"median ratio analyze_python_code / ast\.parse: (\d+\.\d+)",
        r"median ratio analyze_python_code / ast\.parse with the collector paused: (\d+\.\d+)",
        r"peak traced memory of one call .*\((\d+\.\d+)\)",
    ):
        ratio = re.search(figure, result.stdout)
        assert ratio and float(ratio.group(1)) > 0, figure
    for label in ("empty", "x = 1", "one-line function"):
        assert re.search(rf"fixed cost per call over ast\.parse, {label}: [+-]\d+\.\d+ us", result.stdout), label


def test_fuzzed_trees_give_documents_or_ordinary_exceptions():
    result = run("scripts/fuzz_trees.py", "--seed", "1", "--rounds", "150")
    assert result.returncode == 0, result.stderr
    outcomes = ast.literal_eval(result.stdout.strip().splitlines()[-1])
    assert outcomes.get("document", 0) > 0
    assert "PanicException" not in outcomes
