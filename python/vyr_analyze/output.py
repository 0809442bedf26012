"""JSON text of the analyzer's documents.

Documents hold Python values that JSON cannot: bytes, complex numbers, Ellipsis, sets,
infinite and not-a-number floats, dictionaries keyed by such values, integers beyond what a
JSON reader takes. Each is written as its repr (a set as the sorted list of its members'
reprs), so the output is always strict JSON; an integer too long for decimal text is written
as its hex text.

A single document is written by the standard json module, indented on request. Records of many
files, one JSON Lines record each, are written by orjson: at that volume the writing is a cost
of its own. orjson refuses what it cannot write exactly (integers beyond 64 bits, keys that are
not text, lone surrogates), and such a record falls back to the converted copy of the document.
"""

from __future__ import annotations

import json
import math
from typing import Any

import orjson


def _default(value: Any) -> Any:
    """orjson's hook for the types it does not write itself."""
    if isinstance(value, (set, frozenset)):
        return sorted(map(repr, value))
    return repr(value)


def _integer(value: int) -> int | str:
    if value.bit_length() < 3000:  # far below the interpreter's default limit of 4300 digits
        return value
    try:
        str(value)
    except ValueError:  # beyond the limit for integer-to-text conversion
        return hex(value)
    return value


def _key(key: Any) -> str:
    """The text the json module writes for a dictionary key; repr for keys it refuses."""
    if isinstance(key, str):
        return key
    if isinstance(key, bool) or key is None:
        return json.dumps(key)
    if isinstance(key, int):
        return str(_integer(key))
    return repr(key)


def jsonable(value: Any) -> Any:
    """A copy of value made of JSON types only, each value JSON cannot hold replaced as above."""
    if isinstance(value, str) or value is None or isinstance(value, bool):
        return value
    if isinstance(value, int):
        return _integer(value)
    if isinstance(value, float):
        return value if math.isfinite(value) else repr(value)
    if isinstance(value, dict):
        return {_key(key): jsonable(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(item) for item in value]
    return _default(value)


def document_text(document: Any, indent: int | None, encoding: str | None = "utf-8") -> str:
    """One document as JSON text, the way the command line prints a single file."""
    return _json_text(jsonable(document), encoding or "utf-8", indent=indent)


def _has_non_finite_float(value: Any) -> bool:
    """Whether a float that orjson would silently write as null is among the values."""
    pending = [value]
    while pending:
        item = pending.pop()
        kind = type(item)
        if kind is dict:
            pending.extend(item.values())
        elif kind is list or kind is tuple:
            pending.extend(item)
        elif kind is float and not math.isfinite(item):
            return True
    return False


def _json_text(value: Any, encoding: str, **layout: Any) -> str:
    """JSON text of a converted value that the encoding can write: characters as they are, or,
    for a lone surrogate from a string literal or an output that cannot show a character,
    escaped, so that the same document stays valid JSON."""
    text = json.dumps(value, ensure_ascii=False, allow_nan=False, **layout)
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        text = json.dumps(value, ensure_ascii=True, allow_nan=False, **layout)
    return text


def _converted_record(record: dict[str, Any]) -> bytes:
    return _json_text(jsonable(record), "utf-8", separators=(",", ":")).encode("utf-8")


def record_line(path: str, document: Any) -> bytes:
    """The JSON Lines record of one file, {"path": ..., "document": ...}, newline included."""
    record = {"path": path, "document": document}
    if not _has_non_finite_float(document):
        try:
            return orjson.dumps(record, default=_default, option=orjson.OPT_APPEND_NEWLINE)
        except orjson.JSONEncodeError:
            pass
    try:
        return _converted_record(record) + b"\n"
    except (ValueError, RecursionError) as exc:
        failure = {"error": f"Document could not be written as JSON: {type(exc).__name__}: {exc}", "success": False}
        return _converted_record({"path": path, "document": failure}) + b"\n"
