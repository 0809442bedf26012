"""The targets of the job commands: test files left out, and the functions a change touched."""

from __future__ import annotations

import os
import subprocess
import textwrap

import pytest

from vyr_analyze.changes import ChangedLines, ChangesError, parse_diff
from vyr_analyze.targets import Selection, find_targets, is_test_file


@pytest.mark.parametrize("path, expected", [
    ("pkg/test_views.py", True), ("pkg/views_test.py", True), ("tests/helpers.py", True),
    ("pkg/test/x.py", True), ("src/pkg/tests/sub/x.py", True), ("pkg/testing.py", False),
    ("pkg/contest.py", False), ("pkg/latest/x.py", False), ("test_data/x.py", False),
])
def test_test_files(path, expected):
    assert is_test_file(path) is expected


def test_diff_lines_by_file(tmp_path):
    diff = textwrap.dedent("""\
        diff --git a/m.py b/m.py
        --- a/m.py
        +++ b/m.py
        @@ -3 +3 @@ def f():
        -    return 1
        +    return 2
        @@ -10,2 +9,0 @@ def g():
        @@ -20,0 +19,3 @@
        diff --git a/new.py b/new.py
        new file mode 100644
        --- /dev/null
        +++ b/new.py
        @@ -0,0 +1,2 @@
        diff --git a/gone.py b/gone.py
        deleted file mode 100644
        --- a/gone.py
        +++ /dev/null
        @@ -1,2 +0,0 @@
        """).encode()
    changes = parse_diff(diff, str(tmp_path))
    # Removed lines count the lines around the gap they leave.
    assert changes == {str(tmp_path / "m.py"): {3, 9, 10, 19, 20, 21}, str(tmp_path / "new.py"): None}


def git(folder, *args):
    subprocess.run(["git", "-C", str(folder), *args], check=True, capture_output=True,
                   env={**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid",
                        "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid"})


SOURCE = textwrap.dedent("""\
    import functools


    def untouched():
        return 1


    @functools.cache
    def decorated():
        return 2


    class Service:
        def shrinks(self):
            a = 1
            b = 2
            return a + b

        def same(self):
            return 0
    """)


@pytest.fixture
def repository(tmp_path):
    git(tmp_path, "init", "-q")
    (tmp_path / "app.py").write_text(SOURCE, encoding="utf-8")
    (tmp_path / "old.py").write_text("def old():\n    pass\n", encoding="utf-8")
    git(tmp_path, "add", "-A")
    git(tmp_path, "commit", "-q", "-m", "start")
    return tmp_path


def test_changed_since_keeps_the_definitions_a_change_touched(repository):
    changed = SOURCE.replace("@functools.cache", "@functools.lru_cache").replace("        b = 2\n", "")
    (repository / "app.py").write_text(changed, encoding="utf-8")
    (repository / "added.py").write_text("def fresh():\n    pass\n\ndef also():\n    pass\n", encoding="utf-8")
    selection = Selection(changed=ChangedLines.since("HEAD", [str(repository)]))
    targets, problems = find_targets([str(repository)], selection=selection)
    assert problems == []
    assert [(os.path.basename(t.path), t.method) for t in targets] == [
        ("added.py", "fresh"), ("added.py", "also"), ("app.py", "decorated"), ("app.py", "shrinks")]


def test_changed_since_needs_a_repository_and_a_known_revision(repository, tmp_path_factory):
    with pytest.raises(ChangesError, match="unknown revision 'nope'"):
        ChangedLines.since("nope", [str(repository)])
    outside = tmp_path_factory.mktemp("plain")
    with pytest.raises(ChangesError, match="not inside a git repository"):
        ChangedLines.since("HEAD", [str(outside)])
