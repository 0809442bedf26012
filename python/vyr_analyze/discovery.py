"""The Python files a command line names: files as given, directories walked for `*.py`.

A walk leaves out what a Python developer never wants analysed: hidden folders, virtual
environments (a folder holding `pyvenv.cfg`), the folders named in SKIPPED_FOLDERS (unless the
caller turns those default names off), whatever the `.gitignore` files exclude (those of the tree
and of the enclosing repository above it, deeper ones taking precedence as in git) and the
caller's extra patterns (gitignore syntax, relative to the walked folder). It counts the folders
it leaves out by the rule that left each out. Symbolic links are followed, each folder is walked
once, so a loop of links ends. Files named on the command line are taken as they are.
"""

from __future__ import annotations

import os
from collections import Counter
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from pathspec import GitIgnoreSpec

SKIPPED_FOLDERS = frozenset({"__pycache__", "build", "dist", "node_modules", "site-packages"})
VIRTUAL_ENVIRONMENT_MARKER = "pyvenv.cfg"
IGNORE_FILE = ".gitignore"

# Why a folder was left out, as Discovery.skipped counts it (in the order a summary lists them).
BY_NAME, HIDDEN, VIRTUAL_ENVIRONMENT, IGNORED, EXCLUDED = (
    "default names", "hidden", "virtual environments", ".gitignore", "--exclude")
SKIP_RULES = (BY_NAME, HIDDEN, VIRTUAL_ENVIRONMENT, IGNORED, EXCLUDED)


@dataclass(frozen=True)
class Rules:
    """Patterns that apply below one folder. A path's text below `prefix` (the folder as the walk
    spells it, with a separator) is matched after `anchor` (where that folder lies relative to
    the folder the patterns came from)."""

    prefix: str
    anchor: str
    matcher: GitIgnoreSpec

    def decision(self, path: str, is_folder: bool) -> bool | None:
        """True: excluded, False: explicitly kept (a negated pattern), None: not matched."""
        relative = self.anchor + path[len(self.prefix):]
        if is_folder and not relative.endswith("/"):
            relative += "/"
        return self.matcher.check_file(relative).include


@dataclass
class Discovery:
    files: list[str] = field(default_factory=list)
    problems: list[str] = field(default_factory=list)  # folders that could not be read
    folders: int = 0  # folders walked
    skipped: Counter[str] = field(default_factory=Counter)  # folders left out, by rule (SKIP_RULES)


def _with_separator(folder: str) -> str:
    return folder if folder.endswith(os.sep) else folder + os.sep


def _patterns(lines: Iterable[str]) -> GitIgnoreSpec:
    # Imported on first use: it takes longer to import than a walk without ignore files takes.
    from pathspec import GitIgnoreSpec

    return GitIgnoreSpec.from_lines(lines)


def _read_rules(folder: str) -> GitIgnoreSpec | None:
    try:
        with open(os.path.join(folder, IGNORE_FILE), encoding="utf-8", errors="replace") as handle:
            return _patterns(handle)
    except OSError:
        return None


def _enclosing_rules(root: str) -> list[Rules]:
    """The ignore files of the repository folders above root, outermost first; none when root
    is not inside a repository, or when they exclude root itself (a folder named on the
    command line is walked even so)."""
    here = Path(root).resolve()
    above = list(here.parents)
    top = next((i for i, folder in enumerate(above) if (folder / ".git").exists()), None)
    if top is None:
        return []
    rules = []
    for folder in reversed(above[: top + 1]):
        matcher = _read_rules(str(folder))
        if matcher is not None:
            rules.append(Rules(_with_separator(root), here.relative_to(folder).as_posix() + "/", matcher))
    return [] if _decide(rules, _with_separator(root), True) else rules


def _decide(rules: Sequence[Rules], path: str, is_folder: bool) -> bool:
    """Whether the rules exclude path: the deepest ignore file that has a say decides."""
    for rule in reversed(rules):
        decision = rule.decision(path, is_folder)
        if decision is not None:
            return decision
    return False


class _Walk:
    def __init__(self, root: str, excludes: Sequence[str], by_name: frozenset[str], discovery: Discovery) -> None:
        self.root = root
        self.exclude = Rules(_with_separator(root), "", _patterns(excludes)) if excludes else None
        self.by_name = by_name
        self.discovery = discovery
        self.seen: set[tuple[int, int]] = set()

    def excluded(self, path: str, is_folder: bool, rules: Sequence[Rules]) -> str | None:
        """The rule that leaves path out (EXCLUDED or IGNORED), or None."""
        if self.exclude is not None and self.exclude.decision(path, is_folder):
            return EXCLUDED
        return IGNORED if _decide(rules, path, is_folder) else None

    def folder_skip(self, entry: os.DirEntry, rules: Sequence[Rules]) -> str | None:
        if entry.name.startswith("."):
            return HIDDEN
        if entry.name in self.by_name:
            return BY_NAME
        return self.excluded(entry.path, True, rules)

    def run(self) -> None:
        pending: list[tuple[str, tuple[Rules, ...]]] = [(self.root, tuple(_enclosing_rules(self.root)))]
        while pending:
            folder, rules = pending.pop()
            entries = self.entries(folder)
            if entries is None:
                continue
            if folder != self.root and any(e.name == VIRTUAL_ENVIRONMENT_MARKER for e in entries):
                self.discovery.skipped[VIRTUAL_ENVIRONMENT] += 1
                continue
            self.discovery.folders += 1
            if any(e.name == IGNORE_FILE for e in entries):
                matcher = _read_rules(folder)
                if matcher is not None:
                    rules = (*rules, Rules(_with_separator(folder), "", matcher))
            for entry in entries:
                self.visit(entry, rules, pending)

    def entries(self, folder: str) -> list[os.DirEntry] | None:
        """The folder's entries; None when it was walked already (reached again through a
        link) or cannot be read."""
        try:
            status = os.stat(folder)
            if (status.st_dev, status.st_ino) in self.seen:
                return None
            self.seen.add((status.st_dev, status.st_ino))
            with os.scandir(folder) as listing:
                return list(listing)
        except OSError as exc:
            self.discovery.problems.append(f"cannot read folder {folder}: {exc.strerror or exc}")
            return None

    def visit(self, entry: os.DirEntry, rules: tuple[Rules, ...], pending: list) -> None:
        try:
            is_folder = entry.is_dir()
            is_file = not is_folder and entry.is_file()
        except OSError:
            return  # vanished, or a link that cannot be followed
        if is_folder:
            rule = self.folder_skip(entry, rules)
            if rule is None:
                pending.append((entry.path, rules))
            else:
                self.discovery.skipped[rule] += 1
        elif is_file and entry.name.endswith(".py") and self.excluded(entry.path, False, rules) is None:
            self.discovery.files.append(entry.path)


def find_python_files(paths: Iterable[str], excludes: Sequence[str] = (), default_excludes: bool = True) -> Discovery:
    """The files to analyse, sorted by path and each once, the folders that could not be read and
    the counts of folders left out. A path that is not a folder is taken as a file (one that
    does not exist is reported by the analysis). Without default_excludes, folders named in
    SKIPPED_FOLDERS are walked too (hidden folders and virtual environments stay out)."""
    discovery = Discovery()
    by_name = SKIPPED_FOLDERS if default_excludes else frozenset()
    for path in paths:
        if os.path.isdir(path):
            _Walk(path, excludes, by_name, discovery).run()
        else:
            discovery.files.append(path)
    discovery.files = sorted(set(discovery.files))
    return discovery
