"""The import instructions: the exact import lines and the import block of a test file."""

from __future__ import annotations

import ast

import pytest

import _vyr_testing as hooks

BASE_FRAMEWORK = ["import unittest", "from unittest.mock import Mock, patch, MagicMock", "import pytest"]

INSTRUCTIONS = {
    "primary": "Use EXACTLY these import statements at the top of your test file",
    "secondary": "Do not modify or guess import paths - copy these exactly",
    "template_usage": "Copy the import_template section directly into your test file",
}


@pytest.fixture(autouse=True)
def table_packages(packages):
    """fastapi installed; sanic and requests not, whatever this environment has."""
    packages(installed=["fastapi"], missing=["sanic", "requests"])
    return packages


def instructions_for(project, entries, file, method):
    root = project({"pyproject.toml": "", **entries})
    path = str(root / file)
    return hooks.import_instructions(hooks.import_context(path, method), path, method)


def test_method_of_a_class(project, sorted_keys):
    entries = {
        "pkg/__init__.py": "", "pkg/services/__init__.py": "",
        "pkg/services/orders.py": "class OrderService:\n    def process(self, order):\n        pass\n",
    }
    document = instructions_for(project, entries, "pkg/services/orders.py", "process")
    assert sorted_keys(document)
    assert document == {
        "exact_imports": ["from pkg.services.orders import OrderService", "import pkg.services.orders"],
        "test_framework_imports": BASE_FRAMEWORK,
        "target_module": "pkg.services",
        "target_method": "process",
        "import_template": "# Test framework imports\nimport unittest\n"
                           "from unittest.mock import Mock, patch, MagicMock\nimport pytest\n"
                           "\n# Application imports\nfrom pkg.services.orders import OrderService\n"
                           "import pkg.services.orders\n\n# Your test class goes here\n",
        "instructions": INSTRUCTIONS,
    }


@pytest.mark.parametrize(
    "entries, file, method, exact",
    [
        pytest.param({"pkg/mod.py": "def f(): pass\n"}, "pkg/mod.py", "f", ["from pkg.mod import f", "import pkg.mod"],
                     id="function"),
        pytest.param({"pkg/mod.py": "def f(): pass\n"}, "pkg/mod.py", "missing",
                     ["import pkg.mod", "from pkg.mod import missing"], id="not-found"),
        pytest.param({"pkg/mod.py": "class A:\n    def f(self): pass\ndef f(): pass\n"}, "pkg/mod.py", "f",
                     ["from pkg.mod import f", "import pkg.mod"], id="function-before-method"),
        pytest.param({"pkg/mod.py": "class B:\n    def f(self): pass\nclass A:\n    def f(self): pass\n"}, "pkg/mod.py",
                     "f", ["from pkg.mod import B", "import pkg.mod"], id="first-class"),
        pytest.param({"pkg/mod.py": "def f(:\n"}, "pkg/mod.py", "f", ["import pkg.mod"], id="syntax-error"),
        pytest.param({"src/inventory_api/__init__.py": "", "src/inventory_api/schemas.py": "",
                      "src/inventory_api/db.py": "from .schemas import ItemModel\n"
                                                 "class Store:\n    def save(self, item: ItemModel): pass\n"},
                     "src/inventory_api/db.py", "save",
                     ["from inventory_api.db import Store", "import inventory_api.db",
                      "from inventory_api.schemas import ItemModel"], id="src-layout"),
        pytest.param({"inventory_api/__init__.py": "", "inventory_api/db.py": "def save(): pass\n"},
                     "inventory_api/db.py", "save", ["from inventory_api.db import save", "import inventory_api.db"],
                     id="flat-layout"),
        pytest.param({"pkg/__init__.py": "def f(): pass\n"}, "pkg/__init__.py", "f",
                     ["from pkg import f", "import pkg"], id="package-init"),
        pytest.param({"m.py": "class A:\n    def run(self): pass\n"}, "m.py", "run", ["from m import A", "import m"],
                     id="module-in-the-root"),
        pytest.param({"__init__.py": "def f(r: Request): pass\n"}, "__init__.py", "f",
                     ["from fastapi import Request"], id="root-init"),
    ],
)
def test_exact_imports(project, entries, file, method, exact):
    assert instructions_for(project, entries, file, method)["exact_imports"] == exact


def test_vanished_file_imports_the_module(project):
    root = project({"pyproject.toml": "", "pkg/mod.py": "class A:\n    def f(self): pass\n"})
    path = str(root / "pkg" / "mod.py")
    context = hooks.import_context(path, "f")
    (root / "pkg" / "mod.py").unlink()
    assert hooks.import_instructions(context, path, "f")["exact_imports"] == ["import pkg.mod", "from pkg.mod import f"]


def test_analysis_that_raises_imports_the_method_from_its_module(project, parser_replaced):
    root = project({"pyproject.toml": "", "pkg/mod.py": "class A:\n    def f(self): pass\n"})
    path = str(root / "pkg" / "mod.py")
    with parser_replaced(lambda source: ast.Module(body="not a list", type_ignores=[])):
        document = hooks.import_instructions({}, path, "f")
    assert document["exact_imports"] == ["from pkg.mod import f", "import pkg.mod"]


def test_interruption_of_the_analysis_is_not_swallowed(project, parser_replaced):
    root = project({"pyproject.toml": "", "pkg/mod.py": ""})

    def interrupted(source):
        raise KeyboardInterrupt

    with parser_replaced(interrupted), pytest.raises(KeyboardInterrupt):
        hooks.import_instructions({}, str(root / "pkg" / "mod.py"), "f")


@pytest.mark.parametrize(
    "context, installed, exact, framework, target_module",
    [
        ({}, [], [], BASE_FRAMEWORK, ""),
        ([], [], [], BASE_FRAMEWORK, ""),
        ({"file_package_path": 3, "method_required_imports": "import a", "external_modules": "requests"}, ["requests"],
         [], BASE_FRAMEWORK, ""),
        ({"file_package_path": "pkg", "method_required_imports": ["", 7, "import a", "from b import c", "import a"]},
         [], ["import a", "from b import c"], BASE_FRAMEWORK, "pkg"),
        ({"external_modules": ["requests", "numpy", "requests", 5, "os.path", "asyncio", "pytest"]}, ["requests"], [],
         BASE_FRAMEWORK + ["import requests", "import asyncio"], ""),
        # A framework module that is not installed (the file imports it with a fallback, or for
        # type checkers only) gets no line.
        ({"external_modules": ["requests", "asyncio"]}, [], [], BASE_FRAMEWORK + ["import asyncio"], ""),
    ],
)
def test_context_members(project, table_packages, context, installed, exact, framework, target_module):
    table_packages(installed=installed)
    root = project(["pyproject.toml", "__init__.py"])
    document = hooks.import_instructions(context, str(root / "__init__.py"), "f")
    assert document["exact_imports"] == exact
    assert document["test_framework_imports"] == framework
    assert document["target_module"] == target_module


def test_fallback_context_keeps_every_heading(project):
    root = project({"setup.py": "", "__init__.py": "def f(:\n"})
    path = str(root / "__init__.py")
    context = hooks.import_context(path, "f")
    assert context["method_required_imports"] == [] and context["file_imports"] == {}
    document = hooks.import_instructions(context, path, "f")
    assert document["exact_imports"] == []
    assert document["import_template"] == (
        "# Test framework imports\nimport unittest\nfrom unittest.mock import Mock, patch, MagicMock\nimport pytest\n"
        "\n# Application imports\n\n# Your test class goes here\n")
