"""A type checker finds the stub package and holds scripts using the module to it."""

import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy is not installed (it comes with the test extras: pip install '.[test]')")

ROOT = Path(__file__).resolve().parents[2]

RIGHT_USE = """
    import vyr_utils

    document = vyr_utils.analyze_python_file("shop/orders.py")
    if document["success"]:
        classes: dict[str, dict[str, object]] = document["classes"]
        lines: int = document["metadata"]["line_count"]
    else:
        message: str = document["error"]
    parsed = vyr_utils.analyze_python_code("x = 1\\n", None)
    if not parsed["success"]:
        print(parsed["metadata"]["file_path"], parsed["error"])
    found = vyr_utils.analyze_specific_method(file_path="shop/orders.py", method_name="place")
    if found["success"]:
        kind: str = found["method_metadata"]["type"]
        record: dict[str, object] = found["method_metadata"]["data"]
    names: list[str] = vyr_utils.get_method_names("a.py")
    count: int = vyr_utils.count_test_methods("a.py")
    fingerprint: int = vyr_utils.get_machine_info()["machine_fingerprint"]
    outcome = vyr_utils.send_async_job_request(
        "http://127.0.0.1:9/jobs", "", {"X-Key": "k"}, "a.py", "f", {"style": 1}, None, None, None
    )
    job: str = outcome["job_id"] if outcome["success"] else outcome["error"]
    version: str = vyr_utils.__version__
    reveal_type(vyr_utils.analyze_python_file)
"""

# Each wrong use, alone in its own script, and the error code the checker must report for it.
WRONG_USES = {
    "bytes_path": ('vyr_utils.analyze_python_file(b"a.py")', "arg-type"),
    "missing_argument": ('vyr_utils.analyze_python_code("x = 1")', "call-arg"),
    "argument_to_no_argument_function": ("vyr_utils.get_machine_info(True)", "call-arg"),
    "unknown_keyword": ('vyr_utils.analyze_specific_method("a.py", method="f")', "call-arg"),
    "count_used_as_text": ('total: str = vyr_utils.count_test_methods("a.py")', "assignment"),
    "names_used_as_dict": ('vyr_utils.get_method_names("a.py")["f"]', "call-overload"),
    "non_text_header": (
        'vyr_utils.send_async_job_request("u", "", {"a": 1}, "a.py", "f", None, None, None, None)', "dict-item"),
    "failure_not_checked": ('vyr_utils.analyze_python_file("a.py")["classes"]', "typeddict-item"),
    "job_outcome_not_checked": (
        'vyr_utils.send_async_job_request("u", "", None, "a.py", "f", None, None, None, None)["job_id"]',
        "typeddict-item"),
    "machine_key_misspelled": ('vyr_utils.get_machine_info()["machine_fingerprnt"]', "typeddict-item"),
    "misspelled_function": ('vyr_utils.analyse_python_file("a.py")', "attr-defined"),
}


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """mypy's messages per script, from one run over the right use and every wrong one."""
    folder = tmp_path_factory.mktemp("typing")
    scripts = {"right_use": textwrap.dedent(RIGHT_USE)}
    scripts |= {name: f"import vyr_utils\n\n{line}\n" for name, (line, _) in WRONG_USES.items()}
    for name, text in scripts.items():
        (folder / f"{name}.py").write_text(text)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(folder / "cache"), *sorted(str(folder / f"{name}.py") for name in scripts)],
        capture_output=True, text=True, timeout=300, cwd=ROOT)
    assert result.returncode in (0, 1), result.stdout + result.stderr
    report: dict[str, list[str]] = {name: [] for name in scripts}
    for line in result.stdout.splitlines():
        found = re.match(r".*[/\\](\w+)\.py:\d+: (.*)", line)
        assert found, line
        report[found.group(1)].append(found.group(2))
    return report


def test_a_right_use_is_accepted_with_the_stub_package_types(mypy_report):
    messages = mypy_report["right_use"]
    assert [m for m in messages if m.startswith("error")] == []
    assert any("Revealed type" in m and "vyr_utils.ModuleDocument" in m for m in messages), messages


@pytest.mark.parametrize("name", WRONG_USES)
def test_a_wrong_use_is_reported(mypy_report, name):
    code = WRONG_USES[name][1]
    errors = [m for m in mypy_report[name] if m.startswith("error")]
    assert any(m.endswith(f"[{code}]") for m in errors), mypy_report[name]
