"""Counts of a run, read from the documents' own keys, the table that --summary prints and the
line that ends a run in which files failed."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Any, NamedTuple, TextIO

from vyr_analyze.discovery import SKIP_RULES

PARSE_ERROR_PREFIX = "Parse error: "
READ_ERROR_PREFIX = "Failed to read file: "

FAILURE_KINDS = {"parse": "could not be parsed", "read": "could not be read", "analysis": "could not be analysed"}
# The detectors judge a function by its own name and the names of the calls it makes, not by
# what its module imports: the heading says so, so that a count reads as what it is.
FRAMEWORKS_HEADING = "functions a detector matched by name (the function's name and its calls; imports are not read):"


class Tally(NamedTuple):
    """What one document adds to the summary (small, so that a worker can send it along)."""

    failure: str | None  # "parse", "read" or "analysis" for a failed document
    functions: int = 0
    methods: int = 0
    classes: int = 0
    test_methods: int = 0
    frameworks: tuple[tuple[str, int], ...] = ()
    cached: bool = False  # the record came from the cache


def _failure_kind(error: Any) -> str:
    if isinstance(error, str) and error.startswith(PARSE_ERROR_PREFIX):
        return "parse"
    if isinstance(error, str) and error.startswith(READ_ERROR_PREFIX):
        return "read"
    return "analysis"


def _dict(value: Any) -> dict:
    return value if isinstance(value, dict) else {}


def _frameworks(record: dict) -> list[str]:
    """The framework families a function record reports: the detector flags `is_X` that are
    true, which the record holds after its `type_summary` (before it, `is_async` and the like
    describe the function itself)."""
    keys = iter(record.items())
    for key, _ in keys:
        if key == "type_summary":
            break
    return [key[3:] for key, value in keys if value is True and key.startswith("is_")]


def tally(document: Any) -> Tally:
    document = _dict(document)
    if document.get("success") is not True:
        return Tally(_failure_kind(document.get("error")))
    functions = _dict(document.get("functions"))
    classes = _dict(document.get("classes"))
    methods = [name for record in classes.values() for name in _dict(_dict(record).get("methods"))]
    frameworks = Counter(family for record in functions.values() for family in _frameworks(_dict(record)))
    return Tally(
        failure=None,
        functions=len(functions),
        methods=len(methods),
        classes=len(classes),
        test_methods=sum(1 for name in [*functions, *methods] if isinstance(name, str) and name.startswith("test_")),
        frameworks=tuple(sorted(frameworks.items())),
    )


@dataclass
class Summary:
    files: int = 0
    failures: Counter = field(default_factory=Counter)
    functions: int = 0
    methods: int = 0
    classes: int = 0
    test_methods: int = 0
    frameworks: Counter = field(default_factory=Counter)
    folders: int = 0  # walked
    skipped_folders: Counter = field(default_factory=Counter)  # by discovery rule
    cache: bool = False  # the run used the cache: its hits and misses are shown
    cache_hits: int = 0  # records served from the cache; the other files were analysed

    def add(self, counts: Tally) -> None:
        self.files += 1
        self.cache_hits += counts.cached
        if counts.failure is not None:
            self.failures[counts.failure] += 1
        self.functions += counts.functions
        self.methods += counts.methods
        self.classes += counts.classes
        self.test_methods += counts.test_methods
        self.frameworks.update(dict(counts.frameworks))

    @property
    def cache_misses(self) -> int:
        return self.files - self.cache_hits

    @property
    def failed(self) -> int:
        return sum(self.failures.values())

    def rows(self, seconds: float) -> list[tuple[str, str | None]]:
        """The table's rows: a label and its value, or a heading (value None) over the indented
        rows that follow it."""
        rows: list[tuple[str, object]] = [
            ("files", self.files),
            ("parse failures", self.failures["parse"]),
            ("read failures", self.failures["read"]),
            ("analysis failures", self.failures["analysis"]),
        ]
        if self.cache:
            rows += [("cache hits", self.cache_hits), ("cache misses", self.cache_misses)]
        if self.folders:
            rows.append(("folders walked", self.folders))
            rows += [(f"folders skipped: {rule}", self.skipped_folders[rule]) for rule in SKIP_RULES]
        rows += [
            ("functions", self.functions),
            ("methods", self.methods),
            ("classes", self.classes),
            ("test methods", self.test_methods),
        ]
        if self.frameworks:
            rows.append((FRAMEWORKS_HEADING, None))
            rows += [(f"  {family}", count) for family, count in sorted(self.frameworks.items())]
        rows.append(("wall time", f"{seconds:.2f} s"))
        return [(label, None if value is None else str(value)) for label, value in rows]

    def write(self, stream: TextIO, seconds: float) -> None:
        rows = self.rows(seconds)
        width = max(len(label) for label, value in rows if value is not None)
        value_width = max(len(value) for _, value in rows if value is not None)
        for label, value in rows:
            stream.write(f"{label}\n" if value is None else f"{label:<{width}}  {value:>{value_width}}\n")
        stream.flush()

    def failure_line(self, output: str | None) -> str:
        """The line that ends a run in which files failed: how many, by kind, and where their
        errors are."""
        kinds = ", ".join(f"{self.failures[kind]} {text}" for kind, text in FAILURE_KINDS.items() if self.failures[kind])
        where = f"in {output}" if output is not None else "on standard output"
        return f"{self.failed} of {self.files} files failed: {kinds}; their records {where} hold the errors"
