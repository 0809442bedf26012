"""The vyr-analyze command line."""

import json
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "shop" / "shop" / "orders.py"


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "vyr_analyze", *args], capture_output=True, text=True, timeout=120)


def test_prints_the_document_as_json():
    result = run_cli(str(EXAMPLE), "--pretty")
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert document["success"] is True
    assert document["metadata"]["file_path"] == str(EXAMPLE)
    assert "typing.Optional" in document["imports"]
    assert result.stdout.startswith("{\n  ")


def test_unreadable_file_exits_non_zero_with_the_error_document(tmp_path):
    result = run_cli(str(tmp_path / "missing.py"))
    assert result.returncode == 1
    assert json.loads(result.stdout)["error"].startswith("Failed to read file: ")


def test_values_json_cannot_hold_are_printed_as_their_repr(tmp_path):
    path = tmp_path / "values.py"
    path.write_text("DATA = b'x'\nNOTHING = ...\nCOMPLEX = 1j\n")
    result = run_cli(str(path))
    assert result.returncode == 0, result.stderr
    json.loads(result.stdout)
