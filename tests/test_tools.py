"""The developer tools: the benchmark and the tree fuzzer run and report."""

import ast
import random
import re
import runpy
import subprocess
import sys
import types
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
        r"largest ratio on one file (\d+\.\d+)",
    ):
        ratio = re.search(figure, result.stdout)
        assert ratio and float(ratio.group(1)) > 0, figure
    for label in ("empty", "x = 1", "one-line function"):
        assert re.search(rf"fixed cost per call over ast\.parse, {label}: [+-]\d+\.\d+ us", result.stdout), label


def test_command_line_benchmark_reports_the_cache_figures(tmp_path):
    for index in range(5):
        (tmp_path / f"m{index}.py").write_text(f"def f{index}(x: int) -> int:\n    return x + {index}\n")
    result = run("bench/cli_scaling.py", str(tmp_path), "--parts", "cache", "--rounds", "1")
    assert result.returncode == 0, result.stderr
    assert "cache: 5 files copied from" in result.stdout
    for figure in (
        r"cold with the cache over --no-cache: wall (\d+\.\d+)x, CPU (\d+\.\d+)x",
        r"warm over cold: (\d+\.\d+)x the files per second",
        r"cache size \d+\.\d MB, JSON Lines \d+\.\d MB: (\d+\.\d+)x",
    ):
        ratio = re.search(figure, result.stdout)
        assert ratio and all(float(value) > 0 for value in ratio.groups()), figure
    assert re.search(r"compressing \d+\.\d+ s, writing the database \d+\.\d+ s", result.stdout)
    assert "one file changed: 1 cache misses, 4 hits" in result.stdout


def test_fuzzed_trees_give_documents_or_ordinary_exceptions():
    result = run("scripts/fuzz_trees.py", "--seed", "1", "--rounds", "150")
    assert result.returncode == 0, result.stderr
    outcomes = ast.literal_eval(result.stdout.strip().splitlines()[-1])
    assert outcomes.get("document", 0) > 0
    assert "PanicException" not in outcomes


def fuzzer_module():
    """The tree fuzzer script's functions, loaded from its file (scripts/ is not a package)."""
    return types.SimpleNamespace(**runpy.run_path(str(ROOT / "scripts" / "fuzz_trees.py"), run_name="fuzz_trees"))


def test_the_fuzzer_mutates_a_node_twice_without_failing_itself():
    # One statement: its location fields are picked again and again; a field deleted once
    # still reads through the class default and must not be deleted a second time.
    fuzz = fuzzer_module()
    for seed in range(2000):
        fuzz.mutate(ast.parse("pass"), random.Random(seed))


def test_the_cycle_mutation_points_a_field_back_to_the_node_or_an_ancestor():
    fuzz = fuzzer_module()
    tree = ast.parse("def f():\n    return g(x)\n")
    above = fuzz.ancestors_of(tree)
    call = tree.body[0].body[0].value
    assert above[id(call)] == [tree.body[0].body[0], tree.body[0], tree]
    rng = random.Random(0)
    for _ in range(50):
        func = fuzz.cycle_value(call, "func", above, rng)
        assert func is call or func in above[id(call)]
        args = fuzz.cycle_value(call, "args", above, rng)
        assert len(args) == 2 and call.args[0] in args and any(a is call or a in above[id(call)] for a in args)
