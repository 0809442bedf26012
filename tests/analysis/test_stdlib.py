"""Every file of the interpreter's standard library analyses without an unexpected error."""

import sysconfig
from pathlib import Path

import pytest

import vyr_utils


def stdlib_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    return [p for p in sorted(root.rglob("*.py")) if "site-packages" not in p.parts]


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::SyntaxWarning")
def test_whole_standard_library_analyses():
    files = stdlib_files()
    assert len(files) > 1000
    analysed = 0
    for path in files:
        document = vyr_utils.analyze_python_file(str(path))
        if document["success"]:
            analysed += 1
            assert set(document) >= {"metadata", "classes", "functions", "imports", "constants", "module_summary"}
        else:
            # Only the two failures a document may carry: unreadable text or a parse error.
            assert document["error"].startswith(("Failed to read file: ", "Parse error: ")), (path, document["error"])
    assert analysed > 0.95 * len(files)
