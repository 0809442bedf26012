"""What a person reads from vyr-analyze: the lines on standard error, the exit status, and what
is (or is not) written on standard output, for the paths people name and the failures they meet."""

from __future__ import annotations

import json
import re

import pytest

from vyr_analyze.discovery import SKIPPED_FOLDERS

FAILED_LINE = ("vyr-analyze: 2 of 3 files failed: 1 could not be parsed, 1 could not be read; "
               "their records {where} hold the errors")


@pytest.fixture
def tree(tmp_path):
    """A folder with one good file, one that does not parse and one that cannot be read."""
    root = tmp_path / "tree"
    root.mkdir()
    (root / "good.py").write_text("def f():\n    return 1\n")
    (root / "broken.py").write_text("def f(:\n")
    (root / "latin1.py").write_bytes(b"NAME = 'caf\xe9'\n")  # not UTF-8: cannot be read
    return root


# (arguments, exit status, the lines of standard error, what standard output holds: "nothing",
# "document" (one file's JSON document) or the number of JSON Lines records)
# In the arguments and the expected text, {tree} is the fixture's folder and {out} an output file.
CASES = {
    "missing_file": (["nosuch.py"], 2, ["vyr-analyze: nosuch.py: No such file or directory"], "nothing"),
    "missing_folder": (["nosuchdir/"], 2, ["vyr-analyze: nosuchdir/: No such file or directory"], "nothing"),
    "missing_among_others": (["{tree}", "{tree}/gone.py"], 2,
                             ["vyr-analyze: {tree}/gone.py: No such file or directory"], "nothing"),
    "missing_with_method": (["{tree}/gone.py", "--method", "f"], 2,
                            ["vyr-analyze: {tree}/gone.py: No such file or directory"], "nothing"),
    "below_a_file": (["{tree}/good.py/x.py"], 2, ["vyr-analyze: {tree}/good.py/x.py: Not a directory"], "nothing"),
    "one_good_file": (["{tree}/good.py"], 0, [], "document"),
    "one_file_that_does_not_parse": (["{tree}/broken.py"], 1, [
        "vyr-analyze: {tree}/broken.py: Parse error: SyntaxError: invalid syntax (<unknown>, line 1)"], "document"),
    "one_file_that_cannot_be_read": (["{tree}/latin1.py"], 1, [
        "vyr-analyze: {tree}/latin1.py: Failed to read file: stream did not contain valid UTF-8"], "document"),
    "method_not_found": (["{tree}/good.py", "--method", "absent"], 1,
                         ["vyr-analyze: {tree}/good.py: Method 'absent' not found in file"], "document"),
    "folder_with_failures": (["{tree}"], 1, [FAILED_LINE.format(where="on standard output")], 3),
    "folder_with_failures_in_workers": (["{tree}", "--jobs", "2"], 1,
                                        [FAILED_LINE.format(where="on standard output")], 3),
    "folder_with_failures_to_a_file": (["{tree}", "-o", "{out}"], 1, [FAILED_LINE.format(where="in {out}")], "nothing"),
    "good_files_only": (["{tree}/good.py", "{tree}/good.py"], 0, [], 1),
}


@pytest.mark.parametrize(("arguments", "status", "stderr", "stdout"), CASES.values(), ids=CASES)
def test_messages_and_exit_status(cli, read_records, tree, tmp_path, arguments, status, stderr, stdout):
    places = {"tree": tree, "out": tmp_path / "out.jsonl"}
    result = cli(*(argument.format(**places) for argument in arguments))
    assert (result.returncode, result.stderr.decode().splitlines()) == (status, [line.format(**places)
                                                                                 for line in stderr])
    if stdout == "nothing":
        assert result.stdout == b""
    elif stdout == "document":
        assert json.loads(result.stdout)["success"] is (status == 0)
    else:
        assert len(read_records(result.stdout)) == stdout


def test_with_a_summary_the_failure_line_still_ends_the_run(cli, tree):
    result = cli(tree, "--summary")
    lines = result.stderr.decode().splitlines()
    assert result.returncode == 1
    assert lines[-1] == FAILED_LINE.format(where="on standard output")
    assert lines[0].startswith("files ") and any(line.startswith("wall time ") for line in lines[:-1])


def test_help_lists_the_default_exclusions_and_the_exit_statuses(cli):
    result = cli("--help")
    assert result.returncode == 0
    text = result.stdout.decode()
    epilog = text[text.index("A folder is walked"):]
    assert all(name in epilog for name in SKIPPED_FOLDERS) and "pyvenv.cfg" in epilog
    assert "--no-default-excludes" in epilog and ".gitignore" in epilog
    statuses = re.findall(r"^  (\d+) {2,}\S", epilog[epilog.index("exit status:"):], re.MULTILINE)
    assert statuses == ["0", "1", "2", "130"]
