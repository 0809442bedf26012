"""The vyr-analyze command line."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import vyr_utils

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
    path = tmp_path / "latin1.py"
    path.write_bytes(b"NAME = 'caf\xe9'\n")  # not UTF-8
    result = run_cli(str(path))
    assert result.returncode == 1
    assert json.loads(result.stdout)["error"].startswith("Failed to read file: ")
    assert result.stderr.startswith(f"vyr-analyze: {path}: Failed to read file: ")


def strict_json(text):
    """Parses text as strict JSON: Infinity and NaN, which json.loads accepts, are refused."""

    def refuse(constant):
        raise AssertionError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


def test_values_json_cannot_hold_are_printed_as_their_repr(tmp_path):
    path = tmp_path / "values.py"
    path.write_text("DATA = b'x'\nNOTHING = ...\nCOMPLEX = 1j\nHUGE = 1e999\n")
    result = run_cli(str(path))
    assert result.returncode == 0, result.stderr
    constants = strict_json(result.stdout)["constants"]
    assert {name: constants[name]["value"] for name in constants} == {
        "DATA": "b'x'", "NOTHING": "Ellipsis", "COMPLEX": "1j", "HUGE": "inf"}


def test_a_lone_surrogate_in_a_literal_still_gives_json(tmp_path):
    path = tmp_path / "surrogate.py"
    path.write_text('X = "\\ud800"\nNAME = "caf\u00e9"\n', encoding="utf-8")
    result = run_cli(str(path))
    assert result.returncode == 0, result.stderr
    constants = strict_json(result.stdout)["constants"]
    assert constants["X"]["value"] == "\ud800" and constants["NAME"]["value"] == "caf\u00e9"


def test_method_option_and_exit_status(tmp_path):
    path = tmp_path / "mod.py"
    path.write_text("class A:\n    def run(self):\n        return 1\n")
    found = run_cli(str(path), "--method", "run")
    assert found.returncode == 0, found.stderr
    assert strict_json(found.stdout)["method_metadata"]["class_name"] == "A"
    missing = run_cli(str(path), "--method", "absent")
    assert missing.returncode == 1
    assert strict_json(missing.stdout)["error"] == "Method 'absent' not found in file"


def test_machine_info_option_prints_the_machine_description():
    result = run_cli("--machine-info")
    assert result.returncode == 0, result.stderr
    info = strict_json(result.stdout)
    assert list(info)[0] == "machine_name" and list(info)[-1] == "machine_fingerprint" and len(info) == 10
    assert info["machine_fingerprint"] == vyr_utils.get_machine_info()["machine_fingerprint"]


def test_a_file_is_required_without_the_machine_info_option():
    result = run_cli()
    assert result.returncode == 2 and "a PATH is needed" in result.stderr


def test_one_file_written_to_an_output_file_is_what_standard_output_shows(tmp_path):
    output = tmp_path / "orders.json"
    assert run_cli(str(EXAMPLE), "--pretty", "-o", str(output)).returncode == 0
    assert output.read_text(encoding="utf-8") == run_cli(str(EXAMPLE), "--pretty").stdout


def machine_info_unavailable():
    raise NotImplementedError("not on this build")


@pytest.mark.parametrize(("probe", "status", "out", "err"), [
    (lambda: {"hostname": "box", "cpu_count": 2}, 0, {"hostname": "box", "cpu_count": 2}, ""),
    (machine_info_unavailable, 1, None, "vyr-analyze: machine information is not available: not on this build\n"),
])
def test_machine_info_prints_the_description_of_this_machine(monkeypatch, capsys, probe, status, out, err):
    import vyr_utils
    from vyr_analyze.cli import main

    monkeypatch.setattr(vyr_utils, "get_machine_info", probe)
    assert main(["--machine-info"]) == status
    captured = capsys.readouterr()
    assert (json.loads(captured.out) if captured.out else None, captured.err) == (out, err)
