"""Counts of a run, read from the documents' own keys, and the table that --summary prints."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Any, NamedTuple, TextIO

PARSE_ERROR_PREFIX = "Parse error: "
READ_ERROR_PREFIX = "Failed to read file: "


class Tally(NamedTuple):
    """What one document adds to the summary (small, so that a worker can send it along)."""

    failure: str | None  # "parse", "read" or "analysis" for a failed document
    functions: int = 0
    methods: int = 0
    classes: int = 0
    test_methods: int = 0
    frameworks: tuple[tuple[str, int], ...] = ()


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

    def add(self, counts: Tally) -> None:
        self.files += 1
        if counts.failure is not None:
            self.failures[counts.failure] += 1
        self.functions += counts.functions
        self.methods += counts.methods
        self.classes += counts.classes
        self.test_methods += counts.test_methods
        self.frameworks.update(dict(counts.frameworks))

    @property
    def failed(self) -> int:
        return sum(self.failures.values())

    def rows(self, seconds: float) -> list[tuple[str, str]]:
        rows = [
            ("files", self.files),
            ("parse failures", self.failures["parse"]),
            ("read failures", self.failures["read"]),
            ("analysis failures", self.failures["analysis"]),
            ("functions", self.functions),
            ("methods", self.methods),
            ("classes", self.classes),
            ("test methods", self.test_methods),
        ]
        rows += [(f"functions using {family}", count) for family, count in sorted(self.frameworks.items())]
        return [(label, str(value)) for label, value in rows] + [("wall time", f"{seconds:.2f} s")]

    def write(self, stream: TextIO, seconds: float) -> None:
        rows = self.rows(seconds)
        width = max(len(label) for label, _ in rows)
        value_width = max(len(value) for _, value in rows)
        for label, value in rows:
            stream.write(f"{label:<{width}}  {value:>{value_width}}\n")
        stream.flush()
