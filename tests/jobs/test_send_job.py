"""send_async_job_request end to end: the job built from a project, posted, and the outcome."""

from __future__ import annotations

import json

import _vyr_testing
import vyr_utils


def send(url, file_path, headers=None, user_config=None, content=None, filename=None, progress=None):
    return vyr_utils.send_async_job_request(
        url, "http://unused/{job_id}", headers, str(file_path), "place", user_config, content, filename, progress
    )


def test_a_job_is_built_posted_and_answered(serve, small_project, monkeypatch):
    root = small_project.parent.parent
    (root / "requirements.txt").write_text("Flask>=2\nredis\n", encoding="utf-8")
    monkeypatch.chdir(root)
    server = serve(status=201, body='{"job_id": "job-7"}')
    progress_calls = []

    outcome = send(server.url, small_project, {"Authorization": "Bearer t"}, {"team": "core"}, "Flask>=2\n",
                   "requirements.txt", lambda *args: progress_calls.append(args))

    assert outcome == {"success": True, "job_id": "job-7"}
    assert progress_calls == []
    (request,) = server.requests()
    assert request.header_values("Authorization") == ["Bearer t"]
    assert request.body[:2] == b"\x78\x9c"
    sent = request.json()
    expected = json.loads(
        _vyr_testing.job_request(str(small_project), "place", {"team": "core"}, "Flask>=2\n", "requirements.txt")
    )
    assert list(sent) == list(expected) and len(sent) == 12
    assert sent["machine_info"].keys() == expected.pop("machine_info").keys()
    assert {key: value for key, value in sent.items() if key != "machine_info"} == expected
    assert sent["dependencies"] == {
        "content": "Flask>=2\n", "filename": "requirements.txt", "full_dependency_content": "Flask>=2\nredis\n",
        "detected_databases": ["redis"], "detected_framework": "flask",
    }


def test_a_request_that_cannot_be_serialized_is_not_posted(serve):
    server = serve(status=201, body='{"job_id": "j"}')
    outcome = _vyr_testing.submit_note(b"caf\xe9", server.url)
    assert outcome["success"] is False and outcome["error"].startswith("Failed to serialize request: ")
    assert _vyr_testing.submit_note(b"caf\xc3\xa9", server.url) == {"success": True, "job_id": "j"}
    assert server.connections() == 1 and server.requests()[0].json() == {"note": "café"}


def test_a_failed_exchange_comes_back_as_the_outcome(serve, small_project):
    server = serve(status=503, body="busy")
    assert send(server.url, small_project) == {"success": False, "error": "HTTP error: 503 Service Unavailable"}
