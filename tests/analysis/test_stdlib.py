"""Every file of the interpreter's standard library analyses without an unexpected error."""

import ast
import sysconfig
from pathlib import Path

import pytest

import vyr_utils


def stdlib_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    return [p for p in sorted(root.rglob("*.py")) if "site-packages" not in p.parts]


def assert_records_of_every_definition(tree, document, path):
    """Each top-level function has a record, each top-level class one with a method record per def."""
    functions = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))}
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))}
    assert set(document["functions"]) == functions, path
    assert set(document["classes"]) == set(classes), path
    for name, methods in classes.items():
        assert set(document["classes"][name]["methods"]) == methods, (path, name)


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
            assert_records_of_every_definition(ast.parse(document["metadata"]["original_code"]), document, path)
        else:
            # Only the two failures a document may carry: unreadable text or a parse error.
            assert document["error"].startswith(("Failed to read file: ", "Parse error: ")), (path, document["error"])
    assert analysed > 0.95 * len(files)
