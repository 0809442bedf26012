"""`vyr-analyze submit`: every target submitted once, retries, the journal across runs that
end in any way, and the request's arguments. The service is the test server in its own process."""

from __future__ import annotations

import contextlib
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

from vyr_analyze import journal as journal_module
from vyr_analyze.retries import Backoff, Failure, classify

ROOT = Path(__file__).resolve().parents[2]
FILES, FUNCTIONS = 3, 4


def functions_source(tag: str) -> str:
    return "".join(f"def {tag}_{n}(x: int) -> int:\n    return x + {n}\n\n" for n in range(FUNCTIONS))


@pytest.fixture
def project(tmp_path):
    """FILES modules of FUNCTIONS functions each, a test file and a requirements file."""
    root = tmp_path / "proj"
    (root / "pkg" / "tests").mkdir(parents=True)
    (root / "pyproject.toml").write_text("[project]\nname = 'pkg'\n", encoding="utf-8")
    (root / "requirements.txt").write_text("requests\n", encoding="utf-8")
    (root / "pkg" / "__init__.py").write_text("", encoding="utf-8")
    for n in range(FILES):
        (root / "pkg" / f"m{n}.py").write_text(functions_source(f"f{n}"), encoding="utf-8")
    (root / "pkg" / "tests" / "test_m.py").write_text("def test_one():\n    pass\n", encoding="utf-8")
    return root


def all_targets(root: Path) -> set[tuple[str, str]]:
    return {(str(root / "pkg" / f"m{n}.py"), f"f{n}_{k}") for n in range(FILES) for k in range(FUNCTIONS)}


def submit_command(*args) -> list[str]:
    return [sys.executable, "-X", "faulthandler", "-m", "vyr_analyze", "submit", *map(str, args)]


def run_submit(*args, env=None) -> subprocess.CompletedProcess:
    return subprocess.run(submit_command(*args), capture_output=True, timeout=300, cwd=ROOT,
                          env={**os.environ, **(env or {})})


def records(output: bytes) -> list[dict]:
    return [json.loads(line) for line in output.decode("utf-8").splitlines()]


def journal_rows(path: Path) -> list[dict]:
    with contextlib.closing(sqlite3.connect(path)) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute("SELECT * FROM targets")]


def test_every_target_is_submitted_once_in_path_order(project, service, tmp_path):
    server = service("--quiet", "--delay", "0.05")
    journal = tmp_path / "jobs.sqlite"
    finished = run_submit(server.url, project, "--journal", journal, "--concurrency", "3", "--summary")
    assert finished.returncode == 0, finished.stderr.decode()
    found = records(finished.stdout)
    assert [(r["path"], r["method"]) for r in found] == sorted(all_targets(project), key=lambda t: (t[0], t[1][-1]))
    assert all(r["job_id"].startswith("job-") for r in found)
    assert server.jobs() == dict.fromkeys(all_targets(project), 1)  # the test file is left out
    rows = journal_rows(journal)
    assert {row["state"] for row in rows} == {"submitted"} and len(rows) == FILES * FUNCTIONS
    assert {row["job_id"] for row in rows} == {r["job_id"] for r in found}

    again = run_submit(server.url, project, "--journal", journal)
    assert again.returncode == 0
    assert {r["skipped"] for r in records(again.stdout)} == {"already submitted"}
    assert server.jobs() == dict.fromkeys(all_targets(project), 1)


def test_retries_and_final_failures(project, service, tmp_path):
    flaky = service("--quiet", "--fail-every", "2", "--reset-every", "3")
    finished = run_submit(flaky.url, project / "pkg" / "m0.py", "--journal", tmp_path / "a.sqlite",
                          "--retry-base", "0.01", "--concurrency", "1", "--summary")
    assert finished.returncode == 0, finished.stderr.decode()
    assert len(flaky.jobs()) == FUNCTIONS
    assert any(" 503 " in line for line in flaky.lines()) and any(line.endswith(" reset") for line in flaky.lines())
    summary = finished.stderr.decode()
    assert "retries" in summary and "failed           0" not in summary.replace("  ", " ")

    refusing = service("--quiet", "--fail-every", "1", "--fail-status", "400")
    journal = tmp_path / "b.sqlite"
    finished = run_submit(refusing.url, project / "pkg" / "m0.py", "--journal", journal, "--retry-base", "0.01")
    assert finished.returncode == 1
    assert {(r["error"], r["attempts"]) for r in records(finished.stdout)} == {("HTTP error: 400 Bad Request", 1)}
    assert {row["state"] for row in journal_rows(journal)} == {"failed"}

    unavailable = service("--quiet", "--fail-every", "1", "--fail-status", "503")
    finished = run_submit(unavailable.url, project / "pkg" / "m0.py", "--method", "f0_0", "--journal",
                          tmp_path / "c.sqlite", "--retry-base", "0.01", "--retries", "2")
    assert records(finished.stdout) == [{"path": str(project / "pkg" / "m0.py"), "method": "f0_0",
                                         "error": "HTTP error: 503 Service Unavailable", "attempts": 3}]


def test_a_changed_file_is_submitted_again(project, service, tmp_path):
    server = service("--quiet")
    journal = tmp_path / "jobs.sqlite"
    assert run_submit(server.url, project, "--journal", journal).returncode == 0
    changed = project / "pkg" / "m1.py"
    mtime = changed.stat().st_mtime_ns
    changed.write_text(functions_source("f1").replace("+ 0", "- 0"), encoding="utf-8")
    os.utime(changed, ns=(mtime, mtime))  # the content alone tells
    again = records(run_submit(server.url, project, "--journal", journal).stdout)
    sent = {(r["path"], r["method"]) for r in again if "job_id" in r and "skipped" not in r}
    assert sent == {(str(changed), f"f1_{k}") for k in range(FUNCTIONS)}
    forced = records(run_submit(server.url, project / "pkg" / "m2.py", "--journal", journal, "--force").stdout)
    assert all("skipped" not in r for r in forced)
    assert server.jobs()[(str(changed), "f1_0")] == 2 and server.jobs()[(str(project / "pkg" / "m2.py"), "f2_0")] == 2


def wait_for(predicate, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def test_a_killed_run_loses_nothing(project, service, tmp_path):
    server = service("--quiet", "--delay", "0.3")
    journal = tmp_path / "jobs.sqlite"
    first = subprocess.Popen(submit_command(server.url, project, "--journal", journal, "--concurrency", "2"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=ROOT)
    wait_for(lambda: len(server.jobs()) >= 4)
    first.kill()
    first.wait(timeout=30)
    in_flight = {(row["path"], row["method"]) for row in journal_rows(journal) if row["state"] == "in flight"}
    assert {row["state"] for row in journal_rows(journal)} <= {"pending", "in flight", "submitted"}

    second = run_submit(server.url, project, "--journal", journal)
    assert second.returncode == 0, second.stderr.decode()
    time.sleep(0.5)  # the answers of the killed run's last requests
    counts = server.jobs()
    assert set(counts) == all_targets(project)
    assert {target for target, count in counts.items() if count > 1} <= in_flight
    assert {row["state"] for row in journal_rows(journal)} == {"submitted"}


def test_two_runs_at_once_share_the_work(project, service, tmp_path):
    server = service("--quiet", "--delay", "0.1")
    journal = tmp_path / "jobs.sqlite"
    command = submit_command(server.url, project, "--journal", journal, "--concurrency", "2")
    runs = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ROOT) for _ in range(2)]
    outputs = [run.communicate(timeout=300) for run in runs]
    assert [run.returncode for run in runs] == [0, 0], [err.decode() for _, err in outputs]
    assert server.jobs() == dict.fromkeys(all_targets(project), 1)
    sent = [{(r["path"], r["method"]) for r in records(out) if "skipped" not in r} for out, _ in outputs]
    assert sent[0] | sent[1] == all_targets(project) and not sent[0] & sent[1]


def test_ctrl_c_ends_the_run_with_a_consistent_journal(project, service, tmp_path):
    server = service("--quiet", "--delay", "2")
    journal = tmp_path / "jobs.sqlite"
    # Ctrl-C as at a terminal, even when this test runs with SIGINT ignored (started in the
    # background), which the command would otherwise inherit.
    run = subprocess.Popen(submit_command(server.url, project, "--journal", journal, "--concurrency", "1"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ROOT,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    def one_in_flight() -> bool:
        try:
            return any(row["state"] == "in flight" for row in journal_rows(journal))
        except sqlite3.OperationalError:  # not made yet
            return False

    wait_for(one_in_flight)
    sent = time.monotonic()
    run.send_signal(signal.SIGINT)
    output, errors = run.communicate(timeout=60)
    assert run.returncode == 130, errors.decode()
    assert time.monotonic() - sent < 1.5  # the request under way is abandoned, not awaited
    rows = journal_rows(journal)
    assert sum(row["state"] == "in flight" for row in rows) == 1
    assert len(rows) == FILES * FUNCTIONS  # every target was on record before the first went out
    assert output.endswith(b"\n") or output == b""


def test_request_arguments_reach_the_service_and_secrets_stay_out_of_the_journal(project, service, tmp_path):
    server = service()  # prints headers and jobs
    journal = tmp_path / "jobs.sqlite"
    config = tmp_path / "config.json"
    config.write_text('{"team": "qa"}', encoding="utf-8")
    finished = run_submit(server.url, project / "pkg" / "m0.py", "--method", "f0_0", "--journal", journal,
                          "--header", "X-Team: qa", "--header-from-env", "Authorization=VYR_TOKEN",
                          "--config", f"@{config}", env={"VYR_TOKEN": "Bearer s3cret-token"})
    assert finished.returncode == 0, finished.stderr.decode()
    printed = "\n".join(server.lines())
    assert "Authorization: Bearer s3cret-token" in printed and "X-Team: qa" in printed
    job = json.loads(printed[printed.index("\n{") + 1:printed.index("\n--- answered")])
    assert job["user_config"]["team"] == "qa"
    assert job["dependencies"]["filename"] == "requirements.txt"  # found in the project root
    stored = b"".join(path.read_bytes() for path in tmp_path.glob("jobs.sqlite*"))
    assert b"s3cret" not in stored


@pytest.mark.parametrize("args, env, message", [
    (["nosuch.py"], {}, "vyr-analyze: nosuch.py: No such file or directory"),
    (["--header-from-env", "Authorization=VYR_ABSENT"], {}, "the environment variable VYR_ABSENT is not set"),
    (["--header", "no colon"], {}, "expected 'NAME: VALUE'"),
    (["--config", "{nope"], {}, "--config: not JSON"),
    (["--config", "@/nonexistent/config.json"], {}, "--config: cannot read"),
    (["--dependencies", "/nonexistent/req.txt"], {}, "--dependencies: cannot read"),
    (["--changed-since", "no-such-revision"], {}, "--changed-since:"),
    (["--concurrency", "0"], {}, "expected a whole number of at least 1"),
])
def test_usage_errors(project, args, env, message):
    finished = run_submit("http://127.0.0.1:9/jobs", project, *args, "--journal", project / "j.sqlite", env=env)
    assert finished.returncode == 2
    assert message in finished.stderr.decode()
    assert finished.stdout == b""


def test_dry_run_sends_nothing(project, tmp_path):
    finished = run_submit("http://127.0.0.1:9/jobs", project, "--dry-run", "--include-tests",
                          "--journal", tmp_path / "j.sqlite")
    assert finished.returncode == 0
    found = {(r["path"], r["method"]) for r in records(finished.stdout)}
    assert found == all_targets(project) | {(str(project / "pkg" / "tests" / "test_m.py"), "test_one")}
    assert not (tmp_path / "j.sqlite").exists()


@pytest.mark.parametrize("error, kind, retryable", [
    ("HTTP error: 503 Service Unavailable", "HTTP 503", True),
    ("HTTP error: 429 Too Many Requests", "HTTP 429", True),
    ("HTTP error: 400 Bad Request", "HTTP 400", False),
    ("HTTP error: 500 Internal Server Error", "HTTP 500", False),
    ("Request failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
     "could not connect", True),
    ("Request failed: Recv failure: Connection reset by peer", "connection reset", True),
    ("Request failed: Operation timed out after 300000 milliseconds", "timed out", True),
    ("Request failed: the URL is not an absolute http or https URL", "request refused", False),
    ("No job_id in response. Available keys: [\"id\"]", "answer without a job id", False),
    ("Failed to parse JSON: unexpected end", "unreadable answer", False),
])
def test_failures_that_may_pass_are_retried(error, kind, retryable):
    assert classify(error) == Failure(kind, retryable)


def test_backoff_is_bounded():
    backoff = Backoff(base=1.0, cap=60.0)
    assert all(0 <= backoff.delay(n) <= min(60.0, 2.0 ** n) for n in range(100))


def test_a_claim_by_a_live_run_is_respected_and_a_dead_one_taken_over(tmp_path):
    path = str(tmp_path / "jobs.sqlite")
    live, other, dead = (journal_module.Journal(path) for _ in range(3))
    other.owner = "another run"
    # This process with a start time it never had: a run that is gone, whose number was reused.
    dead.owner = f"{socket.gethostname()}|{os.getpid()}|0"
    send, busy = journal_module.Decision.SEND, journal_module.Decision.BUSY
    assert live.claim("/p/m.py", "f", "u", "sha").decision is send
    assert other.claim("/p/m.py", "f", "u", "sha").decision is busy
    assert dead.claim("/p/m.py", "g", "u", "sha").decision is send
    assert other.claim("/p/m.py", "g", "u", "sha").decision is send
