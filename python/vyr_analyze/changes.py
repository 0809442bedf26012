"""The lines of the working tree that changed since a git revision, read from `git diff`.

`ChangedLines.since(rev, paths)` asks git, once per repository, for the lines that `git diff REV`
reports as changed or added in the working tree (files that git does not track yet count whole,
as new files do), and answers per file. Where lines were only removed, the lines on both sides
of the gap count as changed, so a function that lost lines is still seen as changed.
"""

from __future__ import annotations

import codecs
import os
import re
import subprocess
from collections.abc import Iterable
from dataclasses import dataclass, field

_HUNK = re.compile(rb"^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@")
WHOLE_FILE = None  # the changes of a new file: every line


class ChangesError(ValueError):
    """The revision or the repository cannot be read (the message says which)."""


def _git(folder: str, *args: str) -> bytes:
    try:
        finished = subprocess.run(["git", "-C", folder, *args], capture_output=True, timeout=120)
    except FileNotFoundError:
        raise ChangesError("git is not installed") from None
    except subprocess.TimeoutExpired:
        raise ChangesError(f"git {args[0]} did not answer within 120 s") from None
    if finished.returncode != 0:
        message = finished.stderr.decode("utf-8", "replace").strip().splitlines()
        raise ChangesError(message[-1] if message else f"git {args[0]} failed")
    return finished.stdout


def _paths(output: bytes, top: str) -> list[str]:
    return [os.path.realpath(os.path.join(top, os.fsdecode(name))) for name in output.split(b"\0") if name]


def _unquoted(name: bytes) -> bytes:
    """A path as git writes it: in double quotes with C escapes when it holds unusual bytes."""
    if name.startswith(b'"') and name.endswith(b'"'):
        return codecs.escape_decode(name[1:-1])[0]
    return name


def parse_diff(diff: bytes, top: str) -> dict[str, set[int] | None]:
    """The new-side lines of each file in a `git diff -U0 --no-renames` output, by real path;
    None for a file that is new."""
    changes: dict[str, set[int] | None] = {}
    current: str | None = None
    new_file = False
    for line in diff.split(b"\n"):
        if line.startswith(b"diff --git "):
            current, new_file = None, False
        elif line.startswith(b"new file mode"):
            new_file = True
        elif line.startswith(b"+++ "):
            name = line[4:]
            if name == b"/dev/null":
                current = None  # a deleted file has no lines in the working tree
                continue
            current = os.path.realpath(os.path.join(top, os.fsdecode(_unquoted(name)[2:])))
            changes[current] = WHOLE_FILE if new_file else set()
        elif current is not None and (match := _HUNK.match(line)):
            lines = changes[current]
            if lines is WHOLE_FILE:
                continue
            start, length = int(match.group(1)), int(match.group(2) or 1)
            if length:
                lines.update(range(start, start + length))
            else:
                lines.update((start, start + 1))  # lines removed after line `start`
    return changes


@dataclass
class ChangedLines:
    rev: str
    _by_file: dict[str, set[int] | None] = field(default_factory=dict)
    _tops: set[str] = field(default_factory=set)

    @classmethod
    def since(cls, rev: str, paths: Iterable[str]) -> ChangedLines:
        """The changes of the repositories that hold `paths`; raises ChangesError when a path is
        not in a git repository or the revision is unknown there."""
        changed = cls(rev)
        for path in paths:
            folder = path if os.path.isdir(path) else os.path.dirname(os.path.abspath(path))
            changed._read(folder)
        return changed

    def _read(self, folder: str) -> None:
        try:
            top = _git(folder, "rev-parse", "--show-toplevel").decode().strip()
        except ChangesError:
            raise ChangesError(f"{folder} is not inside a git repository") from None
        if top in self._tops:
            return
        self._tops.add(top)
        try:
            _git(top, "rev-parse", "--verify", "--quiet", f"{self.rev}^{{commit}}")
        except ChangesError:
            raise ChangesError(f"unknown revision {self.rev!r} in {top}") from None
        diff = _git(top, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--no-renames",
                    "--src-prefix=a/", "--dst-prefix=b/", "-U0", self.rev, "--")
        self._by_file.update(parse_diff(diff, top))
        untracked = _git(top, "ls-files", "-z", "--others", "--exclude-standard")
        for path in _paths(untracked, top):
            self._by_file[path] = WHOLE_FILE

    def touches(self, path: str, first: int, last: int) -> bool:
        """Whether lines first..last of the file changed."""
        key = os.path.realpath(path)
        if key not in self._by_file:
            return False
        lines = self._by_file[key]
        return lines is WHOLE_FILE or any(first <= line <= last for line in lines)
