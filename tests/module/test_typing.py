"""Type checkers find the stub package and hold scripts using the module to it: mypy and pyright
both, each narrowing a document to its shape on the idiom the README shows."""

import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECKERS = ("mypy", "pyright")

RIGHT_USE = """
    import vyr_utils

    document = vyr_utils.analyze_python_file("shop/orders.py")
    if document["success"] is True:
        reveal_type(document)  # narrowed
        classes: dict[str, dict[str, object]] = document["classes"]
        lines: int = document["metadata"]["line_count"]
    else:
        reveal_type(document)  # failure
        message: str = document["error"]
    parsed = vyr_utils.analyze_python_code("x = 1\\n", None)
    if parsed["success"] is False:
        reveal_type(parsed)  # failure
        print(parsed["metadata"]["file_path"], parsed["error"])
    found = vyr_utils.analyze_specific_method(file_path="shop/orders.py", method_name="place")
    if found["success"] is True:
        reveal_type(found)  # narrowed
        kind: str = found["method_metadata"]["type"]
        record: dict[str, object] = found["method_metadata"]["data"]
    names: list[str] = vyr_utils.get_method_names("a.py")
    count: int = vyr_utils.count_test_methods("a.py")
    fingerprint: int = vyr_utils.get_machine_info()["machine_fingerprint"]
    outcome = vyr_utils.send_async_job_request(
        "http://127.0.0.1:9/jobs", "", {"X-Key": "k"}, "a.py", "f", {"style": 1}, None, None, None
    )
    job: str = outcome["job_id"] if outcome["success"] is True else outcome["error"]
    version: str = vyr_utils.__version__
    reveal_type(document)  # unchecked
"""

# The shapes a reveal_type must show on each marked line: a narrowed branch holds its success
# shape alone; a failure branch holds failure shapes only (mypy shows ReadFailure for both
# failures, as ParseFailure has all of its keys).
SUCCESS_SHAPES = {"ModuleDocument", "MethodRecord"}
FAILURE_SHAPES = {"ParseFailure", "ReadFailure"}

# Each wrong use, alone in its own script, and the error code mypy and the rule pyright reports it by.
WRONG_USES = {
    "bytes_path": ('vyr_utils.analyze_python_file(b"a.py")', "arg-type", "reportArgumentType"),
    "missing_argument": ('vyr_utils.analyze_python_code("x = 1")', "call-arg", "reportCallIssue"),
    "argument_to_no_argument_function": ("vyr_utils.get_machine_info(True)", "call-arg", "reportCallIssue"),
    "unknown_keyword": ('vyr_utils.analyze_specific_method("a.py", method="f")', "call-arg", "reportCallIssue"),
    "count_used_as_text": ('total: str = vyr_utils.count_test_methods("a.py")', "assignment", "reportAssignmentType"),
    "names_used_as_dict": ('vyr_utils.get_method_names("a.py")["f"]', "call-overload", "reportCallIssue"),
    "non_text_header": (
        'vyr_utils.send_async_job_request("u", "", {"a": 1}, "a.py", "f", None, None, None, None)', "dict-item",
        "reportArgumentType"),
    "failure_not_checked": ('vyr_utils.analyze_python_file("a.py")["classes"]', "typeddict-item",
                            "reportGeneralTypeIssues"),
    "job_outcome_not_checked": (
        'vyr_utils.send_async_job_request("u", "", None, "a.py", "f", None, None, None, None)["job_id"]',
        "typeddict-item", "reportGeneralTypeIssues"),
    "machine_key_misspelled": ('vyr_utils.get_machine_info()["machine_fingerprnt"]', "typeddict-item",
                               "reportGeneralTypeIssues"),
    "misspelled_function": ('vyr_utils.analyse_python_file("a.py")', "attr-defined", "reportAttributeAccessIssue"),
}


def readme_python_api_example() -> str:
    """The first Python block of the README's "Python API" section, as a reader copies it."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text[text.index("\n## Python API\n"):]
    return re.search(r"```python\n(.*?)```", section, re.DOTALL).group(1)


def scripts() -> dict[str, str]:
    found = {"right_use": textwrap.dedent(RIGHT_USE), "readme_example": readme_python_api_example()}
    found |= {name: f"import vyr_utils\n\n{use[0]}\n" for name, use in WRONG_USES.items()}
    return found


def run_mypy(files: list[Path], cache: Path) -> list[tuple[str, int, str, str, str]]:
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--show-error-codes", "--cache-dir", str(cache),
         *map(str, files)],
        capture_output=True, text=True, timeout=300, cwd=ROOT)
    assert result.returncode in (0, 1), result.stdout + result.stderr
    messages = []
    for line in result.stdout.splitlines():
        found = re.fullmatch(r".*[/\\](\w+)\.py:(\d+): (error|note): (.*?)(?:  \[([\w-]+)\])?", line)
        assert found, line
        name, number, severity, text, code = found.groups()
        messages.append((name, int(number), "error" if severity == "error" else "information", text, code or ""))
    return messages


def run_pyright(files: list[Path]) -> list[tuple[str, int, str, str, str]]:
    # --outputjson also keeps the wrapper from asking the package index for a newer release.
    result = subprocess.run(
        [sys.executable, "-m", "pyright", "--outputjson", "--pythonpath", sys.executable, *map(str, files)],
        capture_output=True, text=True, timeout=300, cwd=ROOT, env={**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"})
    assert result.returncode in (0, 1), result.stdout + result.stderr
    messages = []
    for diagnostic in json.loads(result.stdout)["generalDiagnostics"]:
        messages.append((Path(diagnostic["file"]).stem, diagnostic["range"]["start"]["line"] + 1,
                         diagnostic["severity"], diagnostic["message"], diagnostic.get("rule", "")))
    return messages


@pytest.fixture(scope="module", params=CHECKERS)
def report(request, tmp_path_factory):
    """One checker's messages per script, (line, severity, text, code), from one run over the
    right use, the README's example and every wrong use."""
    checker = request.param
    pytest.importorskip(checker, reason=f"{checker} is not installed (it comes with the test extras: pip install '.[test]')")
    folder = tmp_path_factory.mktemp(f"typing_{checker}")
    files = []
    for name, text in scripts().items():
        (folder / f"{name}.py").write_text(text)
        files.append(folder / f"{name}.py")
    messages = run_mypy(sorted(files), folder / "cache") if checker == "mypy" else run_pyright(sorted(files))
    by_script: dict[str, list[tuple[int, str, str, str]]] = {name: [] for name in scripts()}
    for name, *message in messages:
        by_script[name].append(tuple(message))
    return checker, by_script


def revealed_shapes(text: str) -> set[str]:
    """The document shapes (TypedDict names of the stub) a reveal_type message names at its top
    level, in mypy's form (`TypedDict(vyr_utils.ModuleDocument, {...})`) or pyright's
    (`Type of "document" is "ModuleDocument | ParseFailure"`)."""
    pyright = re.fullmatch(r'Type of ".*?" is "(.*)"', text)
    if pyright:
        return set(pyright.group(1).split(" | "))
    shapes = set()
    for found in re.finditer(r"TypedDict\(vyr_utils\.(\w+),", text):
        before = text[:found.start()]
        if before.count("{") == before.count("}"):
            shapes.add(found.group(1))
    return shapes


def test_a_right_use_is_accepted_and_narrowed_by_the_checker(report):
    checker, messages = report
    assert [m for m in messages["right_use"] if m[1] == "error"] == [], checker
    lines = textwrap.dedent(RIGHT_USE).splitlines()
    reveals = {number: revealed_shapes(text) for number, severity, text, _ in messages["right_use"]
               if severity == "information" and re.match(r"Revealed type is|Type of", text)}
    marked = {number: lines[number - 1].rsplit("# ", 1)[1] for number in range(1, len(lines) + 1)
              if "reveal_type(" in lines[number - 1]}
    assert sorted(reveals) == sorted(marked), (checker, messages["right_use"])
    for number, mark in marked.items():
        shapes = reveals[number]
        if mark == "narrowed":
            assert len(shapes) == 1 and shapes <= SUCCESS_SHAPES, (checker, number, shapes)
        elif mark == "failure":
            assert shapes and shapes <= FAILURE_SHAPES, (checker, number, shapes)
        else:  # unchecked: the success shape and the failures (in mypy, ReadFailure stands for both)
            assert "ModuleDocument" in shapes and shapes - {"ModuleDocument"} <= FAILURE_SHAPES, (checker, shapes)
            assert len(shapes) > 1, (checker, shapes)


def test_the_readme_example_type_checks(report):
    checker, messages = report
    assert "is True" in readme_python_api_example()
    assert [m for m in messages["readme_example"] if m[1] == "error"] == [], checker


@pytest.mark.parametrize("name", WRONG_USES)
def test_a_wrong_use_is_reported(report, name):
    checker, messages = report
    code = WRONG_USES[name][1 + CHECKERS.index(checker)]
    errors = [m for m in messages[name] if m[1] == "error"]
    assert any(m[3] == code for m in errors), (checker, messages[name])
