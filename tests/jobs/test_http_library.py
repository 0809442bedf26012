"""A machine without a usable HTTP library: the analysis works, a submission comes back failed
with an outcome that says what is missing and how to get it, and the command line's `submit`
records that failure as final. The test build of the module loads the file that
VYR_TEST_HTTP_LIBRARY names instead of libcurl.so.4; the library is loaded once per process, so
each case runs in a process of its own."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ABSENT = "libvyr-absent-http.so.4"
HOW_TO_GET = ("submitting jobs needs libcurl 7.66 or newer from the system's packages "
              "(Debian, Ubuntu: apt-get install libcurl4; Fedora, RHEL: dnf install libcurl)")

# Analyses the file, then submits it twice (the second submission finds the library's state as the
# first left it) and prints what it got.
SCRIPT = """
import json, sys
import vyr_utils

path, url = sys.argv[1], sys.argv[2]
document = vyr_utils.analyze_python_file(path)
outcomes = [vyr_utils.send_async_job_request(url, "", None, path, "place", None, None, None, None) for _ in range(2)]
print(json.dumps({"analysed": document["success"], "names": vyr_utils.get_method_names(path), "outcomes": outcomes}))
"""


def with_library(name: str) -> dict[str, str]:
    return {**os.environ, "VYR_TEST_HTTP_LIBRARY": name}


@pytest.mark.parametrize(
    ("library", "error"),
    [
        pytest.param(ABSENT, f"Request failed: the HTTP library {ABSENT} could not be loaded ({ABSENT}: cannot open "
                             f"shared object file: No such file or directory); {HOW_TO_GET}", id="absent"),
        # A library that loads but is not libcurl: the first function looked up is missing.
        pytest.param("libz.so.1", f"Request failed: the HTTP library libz.so.1 lacks curl_global_init; {HOW_TO_GET}",
                     id="not-libcurl"),
        pytest.param("libcurl.so.4", None, id="the-real-one"),
    ],
)
def test_a_submission_needs_the_http_library_and_the_analysis_does_not(serve, small_project, library, error):
    server = serve(status=201, body='{"job_id": "job-1"}')
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(small_project), server.url], capture_output=True,
                         text=True, timeout=120, env=with_library(library))
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    assert result["analysed"] is True and result["names"] == ["place"]
    if error is None:
        assert result["outcomes"] == [{"success": True, "job_id": "job-1"}] * 2
        assert len(server.requests()) == 2
    else:
        assert result["outcomes"] == [{"success": False, "error": error}] * 2
        assert server.connections() == 0


def test_submit_command_without_the_http_library_fails_each_target_once_and_says_why(serve, small_project, tmp_path):
    server = serve(status=201, body='{"job_id": "job-1"}')
    root = small_project.parent.parent
    env = with_library(ABSENT)
    analysed = subprocess.run([sys.executable, "-m", "vyr_analyze", str(root), "--quiet"], capture_output=True,
                              timeout=120, cwd=ROOT, env=env)
    assert analysed.returncode == 0, analysed.stderr
    assert [json.loads(line)["document"]["success"] for line in analysed.stdout.splitlines()] == [True, True]

    run = subprocess.run([sys.executable, "-m", "vyr_analyze", "submit", server.url, str(root), "--retries", "3",
                          "--retry-base", "0.01", "--journal", str(tmp_path / "journal.sqlite"), "--summary"],
                         capture_output=True, text=True, timeout=120, cwd=ROOT, env=env)
    assert run.returncode == 1, run.stderr
    (record,) = [json.loads(line) for line in run.stdout.splitlines()]
    assert record["method"] == "place" and record["attempts"] == 1
    assert record["error"].startswith(f"Request failed: the HTTP library {ABSENT} could not be loaded")
    assert record["error"].endswith(HOW_TO_GET)
    assert server.connections() == 0
