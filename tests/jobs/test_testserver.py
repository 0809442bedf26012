"""python -m vyr_analyze.testserver: the local service that prints what it receives."""

from __future__ import annotations

import json
import re
import subprocess
import sys

import _vyr_testing

BODY = '{"file_path":"/p/app.py","method":"run","n":[1,2]}'


def test_the_test_server_prints_the_decompressed_job_and_answers_with_an_id():
    server = subprocess.Popen(
        [sys.executable, "-m", "vyr_analyze.testserver", "--port", "0", "--count", "2"],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        url = re.search(r"http://\S+/", server.stdout.readline()).group(0) + "jobs"
        first = _vyr_testing.submit_job(BODY, url, {"X-Api-Key": "k1"})
        second = _vyr_testing.submit_job(BODY, url, None)
        output, _ = server.communicate(timeout=30)
    finally:
        server.kill()
        server.wait(timeout=10)
    assert (first, second) == ({"success": True, "job_id": "job-1"}, {"success": True, "job_id": "job-2"})
    assert server.returncode == 0
    assert "--- POST /jobs (" in output and "X-Api-Key: k1" in output and "Content-Encoding: deflate" in output
    printed = [block.split("\n--- answered", 1)[0] for block in output.split("\n\n")[1:]]
    assert [json.loads(text) for text in printed] == [json.loads(BODY)] * 2
