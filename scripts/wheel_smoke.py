"""What a user checks after installing a wheel, run by scripts/check-wheel in the virtual
environment it installed the wheel into (its own working directory is a new temporary folder):

    python wheel_smoke.py --examples EXAMPLES

Each check prints one line; the first that fails ends the run with status 1.
"""

from __future__ import annotations

import argparse
import ast
import importlib.metadata
import importlib.util
import json
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

MACHINE_KEYS = [
    "machine_name", "machine_os", "machine_os_version", "machine_os_arch", "machine_ip", "machine_mac",
    "cpu_count", "cpu_brand", "total_memory", "machine_fingerprint",
]


class Failed(Exception):
    pass


def check(condition: object, message: str) -> None:
    if not condition:
        raise Failed(message)


def ok(what: str) -> None:
    print(f"wheel smoke: ok: {what}", flush=True)


def installed_here(module) -> bool:
    return Path(module.__file__).resolve().is_relative_to(Path(sys.prefix).resolve())


def function_names(path: Path) -> list[str]:
    """Every function and method name of a file, as ast sees it, without duplicates."""
    names = [
        node.name for node in ast.walk(ast.parse(path.read_text(encoding="utf-8")))
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))
    ]
    return list(dict.fromkeys(names))


def check_installation(vyr_utils) -> None:
    import vyr_analyze

    check(installed_here(vyr_utils) and installed_here(vyr_analyze),
          f"the modules do not come from this environment: {vyr_utils.__file__}, {vyr_analyze.__file__}")
    check(importlib.util.find_spec("_vyr_testing") is None, "the private test module is installed")
    version = importlib.metadata.version("vyr_utils")
    check(vyr_utils.__version__ == version, f"the module says {vyr_utils.__version__}, the package {version}")
    ok(f"vyr_utils {version} from {vyr_utils.__file__}")


def check_analysis(vyr_utils, example: Path) -> None:
    document = vyr_utils.analyze_python_file(str(example))
    check(document.get("success") is True, f"analysing {example} failed: {document.get('error')}")
    check(document["metadata"]["line_count"] == len(example.read_text(encoding="utf-8").splitlines()),
          f"line count {document['metadata']['line_count']}")
    check("Order" in document["classes"] and "OrderService" in document["classes"],
          f"classes of {example.name}: {sorted(document['classes'])}")
    names = vyr_utils.get_method_names(str(example))
    check(sorted(names) == sorted(function_names(example)), f"method names {names}")
    record = vyr_utils.analyze_specific_method(str(example), "place")
    check(record.get("success") is True and record["method_metadata"]["type"] == "method", f"place: {record}")
    broken = vyr_utils.analyze_python_code("def (:\n", None)
    check(broken["success"] is False and broken["error"].startswith("Parse error: "), f"a syntax error gave {broken}")
    ok(f"analysed {example} ({len(document['classes'])} classes, {len(names)} functions and methods)")


def check_command_line(examples: Path, work: Path) -> None:
    command = shutil.which("vyr-analyze")
    check(command is not None and Path(command).parent == Path(sys.executable).parent,
          f"the vyr-analyze command of this environment is missing ({command})")
    folder = work / "examples"
    shutil.copytree(examples, folder, ignore=shutil.ignore_patterns("__pycache__"))
    expected = sorted(str(path) for path in folder.rglob("*.py"))
    outputs = []
    for jobs in ("1", "2"):
        output = work / f"examples-{jobs}.jsonl"
        run = subprocess.run([command, str(folder), "--jobs", jobs, "--quiet", "--summary", "-o", str(output)],
                             capture_output=True, text=True, timeout=300)
        check(run.returncode == 0, f"vyr-analyze --jobs {jobs} exited {run.returncode}: {run.stderr}")
        check(re.search(rf"^files\s+{len(expected)}$", run.stderr, re.MULTILINE), f"summary: {run.stderr}")
        outputs.append(output.read_bytes())
    records = [json.loads(line) for line in outputs[0].splitlines()]
    check([record["path"] for record in records] == expected,
          f"records for {[record['path'] for record in records]}, files {expected}")
    failed = [record["path"] for record in records if record["document"].get("success") is not True]
    check(not failed, f"documents that failed: {failed}")
    check(outputs[0] == outputs[1], "--jobs 2 wrote other records than --jobs 1")
    ok(f"vyr-analyze on a folder: {len(records)} records, the same with --jobs 1 and 2")


def check_machine_info(vyr_utils) -> None:
    info = vyr_utils.get_machine_info()
    check(list(info) == MACHINE_KEYS, f"keys {list(info)}")
    check(info["machine_os_arch"] == platform.machine(), f"architecture {info['machine_os_arch']}")
    check(info["machine_name"] in (socket.gethostname(), "unknown"), f"host name {info['machine_name']}")
    check(info["cpu_count"] >= 1 and info["total_memory"] > 0, f"processors and memory: {info}")
    check(isinstance(info["machine_fingerprint"], int) and 0 <= info["machine_fingerprint"] < 2**64,
          f"fingerprint {info['machine_fingerprint']!r}")
    check(re.fullmatch(r"([0-9A-F]{2}:){5}[0-9A-F]{2}", info["machine_mac"]), f"MAC {info['machine_mac']}")
    ok(f"get_machine_info(): {info['machine_os']} {info['machine_os_version']}, {info['cpu_count']} processors")


def check_submission(vyr_utils, example: Path) -> None:
    # A test build of the module would load the HTTP library this names instead of the system's
    # (a file that does not exist); a user's build must not know the variable.
    os.environ["VYR_TEST_HTTP_LIBRARY"] = "libvyr-no-such-http-library.so"
    server = subprocess.Popen([sys.executable, "-m", "vyr_analyze.testserver", "--port", "0", "--count", "1"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        first = server.stdout.readline()
        listening = re.match(r"Listening on (http://127\.0\.0\.1:\d+/)", first)
        check(listening, f"the test server said {first!r}")
        outcome = vyr_utils.send_async_job_request(
            listening.group(1) + "jobs", "", {"Authorization": "Bearer smoke"}, str(example), "place",
            {"team": "smoke"}, "pytest\n", "requirements.txt", None)
        check(outcome == {"success": True, "job_id": "job-1"}, f"the submission gave {outcome}")
        shown, _ = server.communicate(timeout=60)
    finally:
        if server.poll() is None:
            server.kill()
            server.communicate()
    check(server.returncode == 0, f"the test server exited {server.returncode}: {shown}")
    job = json.loads(shown[shown.index("\n{") + 1:shown.index("\n--- answered")])
    check(job["method"] == "place" and job["file_path"] == str(example), f"the server got {job.get('method')}")
    check(job["machine_info"]["machine_fingerprint"] == vyr_utils.get_machine_info()["machine_fingerprint"],
          "the job's machine description is not this machine's")
    ok("one job submitted to the local test server through the system's HTTP library: job-1")


RIGHT_USE = """
    import vyr_utils

    document = vyr_utils.analyze_python_file("orders.py")
    if document["success"] is True:
        lines: int = document["metadata"]["line_count"]
    else:
        message: str = document["error"]
    names: list[str] = vyr_utils.get_method_names("orders.py")
    fingerprint: int = vyr_utils.get_machine_info()["machine_fingerprint"]
    outcome = vyr_utils.send_async_job_request(
        "http://127.0.0.1:9/jobs", "", None, "orders.py", "place", None, None, None, None
    )
    job: str = outcome["job_id"] if outcome["success"] is True else outcome["error"]
"""

WRONG_USE = """
    import vyr_utils

    vyr_utils.analyze_python_file(42)
"""


def check_types(work: Path) -> None:
    def mypy(name: str, source: str) -> subprocess.CompletedProcess[str]:
        script = work / name
        script.write_text(textwrap.dedent(source), encoding="utf-8")
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)],
                              capture_output=True, text=True, cwd=work, timeout=600)

    right = mypy("right_use.py", RIGHT_USE)
    check(right.returncode == 0, f"mypy --strict on a correct script:\n{right.stdout}{right.stderr}")
    wrong = mypy("wrong_use.py", WRONG_USE)
    check(wrong.returncode == 1 and re.search(r'wrong_use\.py:4: error: .*"analyze_python_file".*\[arg-type\]',
                                              wrong.stdout),
          f"mypy on a wrong call:\n{wrong.stdout}{wrong.stderr}")
    ok("mypy --strict holds scripts to the stub package: a correct one passes, a wrong argument type is reported")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--examples", type=Path, required=True, help="the repository's examples folder")
    options = parser.parse_args()
    example = (options.examples / "shop" / "shop" / "orders.py").resolve()
    import vyr_utils

    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        try:
            check_installation(vyr_utils)
            check_analysis(vyr_utils, example)
            check_command_line(options.examples.resolve(), work)
            check_machine_info(vyr_utils)
            check_submission(vyr_utils, example)
            check_types(work)
        except Failed as failure:
            print(f"wheel smoke: FAILED: {failure}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
