"""The type stub package shipped with the extension describes the module as it is."""

import ast
import inspect
from pathlib import Path

import vyr_utils

STUB = Path(__file__).resolve().parents[2] / "python" / "vyr_utils-stubs" / "__init__.pyi"


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return [node for node in tree.body if isinstance(node, ast.FunctionDef)]


def test_the_stub_lists_the_functions_in_registration_order():
    public = [name for name, value in vars(vyr_utils).items() if inspect.isbuiltin(value)]
    assert [f.name for f in stub_functions()] == public


def test_stub_parameters_and_doc_strings_match_the_module():
    for function in stub_functions():
        native = getattr(vyr_utils, function.name)
        names = [a.arg for a in function.args.args]
        assert f"({', '.join(names)})" == native.__text_signature__, function.name
        assert all(a.annotation is not None for a in function.args.args) and function.returns is not None
        assert (ast.get_docstring(function) or "") == (native.__doc__ or ""), function.name
