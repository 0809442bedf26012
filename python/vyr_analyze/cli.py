"""Command line: vyr-analyze FILE [--method NAME] [--pretty] | vyr-analyze --machine-info [--pretty]

Analyses a Python source file with vyr_utils and prints the result as JSON. Values that
JSON cannot hold (bytes, complex numbers, Ellipsis, sets, infinite and not-a-number floats)
are printed as their repr, so the output is always strict JSON. With --machine-info it prints
the description of this machine that every job request carries instead.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
from typing import Any, Sequence


def _json_default(value: Any) -> Any:
    if isinstance(value, (set, frozenset)):
        return sorted(map(repr, value))
    return repr(value)


def _finite(value: Any) -> Any:
    """The value with every infinite or not-a-number float replaced by its repr.

    json.dumps would write those as Infinity and NaN, which are not JSON; the encoder's
    `default` hook is never asked about floats, so they are replaced beforehand.
    """
    if isinstance(value, float):
        return value if math.isfinite(value) else repr(value)
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(item) for item in value]
    return value


def _encodable(text: str, encoding: str | None) -> bool:
    try:
        text.encode(encoding or "utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vyr-analyze",
        description="Analyse a Python file with vyr_utils and print the result as JSON.",
    )
    parser.add_argument("file", nargs="?", help="path of the Python source file")
    parser.add_argument("--method", metavar="NAME", help="analyse only the function or method NAME")
    parser.add_argument("--pretty", action="store_true", help="indent the JSON output")
    parser.add_argument(
        "--machine-info", action="store_true", help="print the machine information a job request carries, and exit"
    )
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    import vyr_utils

    if args.machine_info:
        print(json.dumps(vyr_utils.get_machine_info(), indent=2 if args.pretty else None))
        return 0
    if args.file is None:
        parser.error("the following arguments are required: file (or --machine-info)")

    if args.method is not None:
        result = vyr_utils.analyze_specific_method(args.file, args.method)
    else:
        result = vyr_utils.analyze_python_file(args.file)
    result = _finite(result)
    indent = 2 if args.pretty else None
    text = json.dumps(result, indent=indent, default=_json_default, ensure_ascii=False, allow_nan=False)
    if not _encodable(text, sys.stdout.encoding):
        # A lone surrogate from a string literal, or a terminal that cannot show a character:
        # escaped, the same document stays valid JSON.
        text = json.dumps(result, indent=indent, default=_json_default, ensure_ascii=True, allow_nan=False)
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (for example `| head`); leave quietly without a traceback.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0 if result.get("success", False) else 1
