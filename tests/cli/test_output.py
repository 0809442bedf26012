"""The JSON the command line writes: strict, whole, and the same values on every path."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import vyr_utils
from vyr_analyze.output import document_text, record_line

ROOT = Path(__file__).resolve().parents[2]
HUGE_HEX = "0x" + "f" * 4000  # beyond the interpreter's limit for integer-to-text conversion

# A constant's literal, and the JSON value its `value` becomes.
VALUES = [
    ("b'x'", "b'x'"),
    ("...", "Ellipsis"),
    ("1j", "1j"),
    ("1e999", "inf"),
    ("{3, 1, 2}", ["1", "2", "3"]),
    ("(1, (2, 3))", [1, [2, 3]]),
    ("1180591620717411303424", 1180591620717411303424),  # beyond 64 bits, written exactly
    (HUGE_HEX, HUGE_HEX),
    ("{1: 'a', (1, 2): 'b', None: 'c', 2.5: 'd', 1e999: 'e', 'k': 'f'}",
     {"1": "a", "(1, 2)": "b", "null": "c", "2.5": "d", "inf": "e", "k": "f"}),
    ("'\\ud800'", "\ud800"),
    ("'caf\u00e9'", "caf\u00e9"),
]


def strict(text):
    def refuse(constant):
        raise AssertionError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


@pytest.mark.parametrize(("literal", "expected"), VALUES)
def test_values_json_cannot_hold_are_written_the_same_in_both_forms(literal, expected):
    document = vyr_utils.analyze_python_code(f"X = {literal}\n", "m.py")
    line = record_line("m.py", document)
    assert line.endswith(b"\n") and line.count(b"\n") == 1
    record = strict(line)
    assert record["path"] == "m.py"
    assert record["document"]["constants"]["X"]["value"] == expected
    assert strict(document_text(document, None))["constants"]["X"]["value"] == expected
    assert strict(document_text(document, 2, "ascii"))["constants"]["X"]["value"] == expected


@pytest.mark.parametrize("path", sorted((ROOT / "examples").rglob("*.py")), ids=lambda p: p.name)
def test_a_record_holds_the_document_the_single_file_form_holds(path):
    document = vyr_utils.analyze_python_file(str(path))
    assert strict(record_line(str(path), document))["document"] == strict(document_text(document, None))


def test_a_path_that_is_not_utf8_is_escaped():
    record = strict(record_line("caf\udce9.py", {"success": True}))
    assert record == {"path": "caf\udce9.py", "document": {"success": True}}


def test_a_document_that_cannot_be_written_becomes_a_failure_record():
    nested: list = []
    for _ in range(100_000):
        nested = [nested]
    record = strict(record_line("deep.py", {"value": nested, "success": True}))
    assert record["path"] == "deep.py" and record["document"]["success"] is False
    assert record["document"]["error"].startswith("Document could not be written as JSON: RecursionError")
