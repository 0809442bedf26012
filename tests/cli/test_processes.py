"""A run under outside events: a worker killed, Ctrl-C, a terminal to show progress on; and input
that once ended the command line with a traceback."""

from __future__ import annotations

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
HUGE_HEX = "0x" + "f" * 4000  # beyond the interpreter's limit for integer-to-text conversion


def start_cli(*args, **options) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-m", "vyr_analyze", *map(str, args)], cwd=ROOT,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def until(condition, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not (value := condition()):
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)
    return value


def process_stat(pid) -> list[str]:
    """The fields of /proc/PID/stat after the command name: state, parent, ..."""
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()


def descendants(pid: int) -> tuple[list[int], dict[int, list[int]]]:
    """The processes below pid, and every process's children."""
    children: dict[int, list[int]] = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            children.setdefault(int(process_stat(entry)[1]), []).append(int(entry))
        except OSError:
            continue
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found, children


def busy_worker(pid: int) -> int | None:
    """A worker of the run (a child of its process) that has spent a fifth of a second analysing."""
    for child in descendants(pid)[0]:
        try:
            fields = process_stat(child)
        except OSError:
            continue
        if int(fields[11]) + int(fields[12]) >= os.sysconf("SC_CLK_TCK") // 5:  # utime + stime
            return child
    return None


# Records go through the command's process to a pipe; a file the workers write themselves.
@pytest.mark.parametrize("to_file", [False, True], ids=["pipe", "file"])
def test_a_killed_worker_fails_its_file_and_the_run_goes_on(tmp_path, slow_source, read_records, to_file):
    source = tmp_path / "source"
    source.mkdir()
    for name in ("a.py", "b.py"):
        (source / name).write_text(slow_source(15_000))  # about 0.75 s of analysis each
    output_file = tmp_path / "out.jsonl"
    run = start_cli(source, "--jobs", "2", *(["-o", output_file] if to_file else []))
    victim = until(lambda: busy_worker(run.pid))
    os.kill(victim, signal.SIGKILL)
    output, errors = run.communicate(timeout=300)
    assert run.returncode == 1, errors
    lines = read_records(output_file.read_bytes() if to_file else output)
    assert [line["path"] for line in lines] == [f"{source}/a.py", f"{source}/b.py"]
    failed = [line["document"] for line in lines if not line["document"]["success"]]
    assert len(failed) == 1 and "ended by SIGKILL" in failed[0]["error"]
    assert sum(len(line["document"].get("functions", ())) for line in lines) == 15_000


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_ctrl_c_stops_the_workers_and_leaves_whole_json_lines(tmp_path, slow_source, read_records, jobs):
    for index in range(60):
        (tmp_path / f"m{index:02}.py").write_text(slow_source(3_000))
    output = tmp_path / "out.jsonl"
    run = start_cli(tmp_path, "--jobs", jobs, "-o", output, start_new_session=True)
    until(lambda: output.exists() and output.read_bytes().count(b"\n") >= 1)
    workers = descendants(run.pid)[0]
    assert len(workers) == (0 if jobs == "1" else 2)
    os.killpg(run.pid, signal.SIGINT)  # as the terminal does: to the command's process group
    run.communicate(timeout=120)
    assert run.returncode == 130
    lines = read_records(output.read_bytes())
    assert 1 <= len(lines) < 60
    assert [line["path"] for line in lines] == [f"{tmp_path}/m{index:02}.py" for index in range(len(lines))]
    until(lambda: not any(alive(pid) for pid in [run.pid, *workers]))


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def stderr_on_a_terminal(*args) -> str:
    """What the command shows on standard error when that is a 100-column terminal."""
    main, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    run = subprocess.Popen([sys.executable, "-m", "vyr_analyze", *args], cwd=ROOT,
                           stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        ready, _, _ = select.select([main], [], [], 60)
        assert ready, "no output and no end"
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal closed with the command
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    assert run.wait(timeout=60) == 0
    return shown.decode("utf-8", "replace")


@pytest.mark.parametrize(("options", "shown"), [([], True), (["--quiet"], False)])
def test_progress_bar_on_a_terminal(options, shown):
    text = stderr_on_a_terminal("examples", *options)
    assert ("/14 [" in text and "file/s" in text) is shown, text


def test_no_progress_bar_when_standard_error_is_not_a_terminal(cli):
    result = cli("examples", "-o", os.devnull)
    assert result.returncode == 0 and result.stderr == b""


@pytest.mark.parametrize("target", ["file", "folder"])
def test_an_integer_beyond_the_text_conversion_limit_still_prints(cli, read_records, tmp_path, target):
    (tmp_path / "big.py").write_text(f"BIG = {HUGE_HEX}\n")
    result = cli(tmp_path / "big.py" if target == "file" else tmp_path)
    assert result.returncode == 0, result.stderr
    document = read_records(result.stdout)[0]
    document = document if target == "file" else document["document"]
    assert document["constants"]["BIG"]["value"] == HUGE_HEX
