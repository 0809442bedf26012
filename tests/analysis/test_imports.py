"""Import records and their classification."""

import pytest

import vyr_utils


def imports_of(code):
    document = vyr_utils.analyze_python_code(code, None)
    assert document["success"]
    return document["imports"]


def test_record_shapes_and_key_order():
    records = imports_of("import os.path\nimport numpy as np\nfrom typing import Optional as Opt\nfrom . import views\n")
    assert records["os.path"] == {
        "type": "import", "module": "os.path", "line_number": 1, "is_typing": False, "is_stdlib": True}
    assert list(records["numpy"]) == ["type", "module", "line_number", "as", "is_typing", "framework", "is_stdlib"]
    assert records["numpy"]["as"] == "np" and records["numpy"]["framework"] == "NumPy"
    assert list(records["typing.Optional"]) == [
        "type", "name", "line_number", "module", "as", "is_typing", "is_stdlib", "typing_category"]
    assert records["typing.Optional"]["as"] == "Opt"
    assert records["views"] == {
        "type": "from_import", "name": "views", "line_number": 4, "is_typing": False, "is_stdlib": False}


@pytest.mark.parametrize(
    "code, key, expected",
    [
        ("from typing import Optional", "typing.Optional", {"is_typing": True, "is_stdlib": True, "typing_category": "unions"}),
        ("from typing import List", "typing.List", {"typing_category": "containers"}),
        ("import typing", "typing", {"typing_category": "other"}),
        ("from typing import TypedDict", "typing.TypedDict", {"typing_category": "containers"}),
        ("from typing_extensions import Literal", "typing_extensions.Literal", {"typing_category": "literals", "is_stdlib": True}),
        ("from typing import Callable", "typing.Callable", {"typing_category": "protocols"}),
        ("from typing import TypeVar", "typing.TypeVar", {"typing_category": "generics"}),
        ("from typing import Any", "typing.Any", {"typing_category": "special"}),
        ("from typing import NoReturn", "typing.NoReturn", {"typing_category": "special"}),
        ("from typing import Dict, Optional", "typing.Dict", {"typing_category": "containers"}),
        ("import tfx", "tfx", {"framework": "TensorFlow", "is_stdlib": False}),
        ("import torchvision", "torchvision", {"framework": "PyTorch"}),
        ("import pytorch_lightning", "pytorch_lightning", {"framework": "PyTorch"}),
        ("from flask import Flask", "flask.Flask", {"framework": "Flask", "is_stdlib": False, "is_typing": False}),
        ("import scikit_image", "scikit_image", {"framework": "Scikit-learn"}),
        ("from sqlalchemy.orm import Session", "sqlalchemy.orm.Session", {"framework": "SQLAlchemy"}),
        ("from os import *", "os.*", {"name": "*", "is_stdlib": True}),
        ("from .models import User", "models.User", {"module": "models", "is_stdlib": False}),
        ("import xml.etree.ElementTree as ET", "xml.etree.ElementTree", {"is_stdlib": True, "as": "ET"}),
        ("import osmosis", "osmosis", {"is_stdlib": False}),
    ],
)
def test_classification(code, key, expected):
    record = imports_of(code)[key]
    assert {name: record.get(name) for name in expected} == expected
    assert ("typing_category" in record) == record["is_typing"]


def test_framework_absent_when_nothing_matches():
    assert "framework" not in imports_of("import json")["json"]


def test_summary_counts_imports():
    summary = vyr_utils.analyze_python_code(
        "import os\nimport numpy\nimport pandas as pd\nfrom typing import List\nfrom flask import Flask, request\n", None
    )["module_summary"]
    assert summary["total_imports"] == 6
    assert summary["typing_imports"] == 1
    assert summary["stdlib_imports"] == 2
    assert summary["framework_imports"] == 4
    assert summary["frameworks_used"] == 3
    assert sorted(summary["framework_list"]) == ["Flask", "NumPy", "Pandas"]
    assert summary["typing_import_percentage"] == 16  # 1 / 6 * 100 truncated
    assert summary["module_sophistication_score"] == 3 + 2 * 1


def test_summary_percentage_truncates_after_dividing():
    code = "".join(f"from typing import T{i}\n" for i in range(29)) + "".join(f"import m{i}\n" for i in range(71))
    assert vyr_utils.analyze_python_code(code, None)["module_summary"]["typing_import_percentage"] == 28


def test_summary_key_order():
    assert list(vyr_utils.analyze_python_code("", None)["module_summary"]) == [
        "total_imports", "typing_imports", "stdlib_imports", "framework_imports", "frameworks_used",
        "framework_list", "total_constants", "annotated_constants", "type_mismatches", "generic_constants",
        "union_constants", "typing_import_percentage", "constant_annotation_percentage",
        "module_sophistication_score", "module_type_quality_score"]


def test_every_alias_of_one_statement_gets_its_own_record():
    records = imports_of("x = 1\nfrom .. import a, b as c\nimport m.n, p as q\n")
    assert list(records) == ["a", "b", "m.n", "p"]
    assert records["b"] == {"type": "from_import", "name": "b", "line_number": 2, "as": "c",
                            "is_typing": False, "is_stdlib": False}
    assert records["p"] == {"type": "import", "module": "p", "line_number": 3, "as": "q",
                            "is_typing": False, "is_stdlib": False}
    assert all(type(key) is str for key in records)


class Text(str):
    pass


def edited(statement_edit):
    """A parser whose import statements are changed by `statement_edit` before the analysis."""
    import ast

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        for statement in tree.body:
            statement_edit(statement)
        return tree

    return parse


def set_alias(field, value):
    def edit(statement):
        setattr(statement.names[0], field, value)
    return edit


def set_statement(field, value):
    def edit(statement):
        setattr(statement, field, value)
    return edit


def drop_statement(field):
    def edit(statement):
        delattr(statement, field)
    return edit


@pytest.mark.parametrize(
    "code, edit, error",
    [
        ("import os", set_alias("name", 3), TypeError),
        ("import os as o", set_alias("asname", b"o"), TypeError),
        ("from a import b", set_statement("module", 7), TypeError),
        ("from a import b", drop_statement("lineno"), AttributeError),
        ("import os", drop_statement("names"), AttributeError),
    ],
)
def test_malformed_import_nodes_raise(parser_replaced, code, edit, error):
    with parser_replaced(edited(edit)), pytest.raises(error):
        vyr_utils.analyze_python_code(code, None)


def test_names_that_are_not_a_list_are_skipped_and_str_subclasses_become_plain_str(parser_replaced):
    with parser_replaced(edited(set_statement("names", ()))):
        assert vyr_utils.analyze_python_code("import os", None)["imports"] == {}

    def subclass_texts(statement):
        statement.module = Text(statement.module)
        statement.names[0].name = Text(statement.names[0].name)
        statement.names[0].asname = Text("alias")

    with parser_replaced(edited(subclass_texts)):
        records = vyr_utils.analyze_python_code("from typing import List", None)["imports"]
    record = records["typing.List"]
    assert record["typing_category"] == "containers"
    assert all(type(value) is str for value in (*records, record["name"], record["module"], record["as"]))


FRAMEWORKS = {
    "django": "Django", "flask": "Flask", "fastapi": "FastAPI", "tornado": "Tornado", "sanic": "Sanic",
    "pyramid": "Pyramid", "numpy": "NumPy", "pandas": "Pandas", "torch": "PyTorch", "pytorch": "PyTorch",
    "tensorflow": "TensorFlow", "tf": "TensorFlow", "sklearn": "Scikit-learn", "scikit": "Scikit-learn",
    "transformers": "Transformers", "mlflow": "MLflow", "wandb": "Wandb", "requests": "Requests",
    "aiohttp": "aiohttp", "pydantic": "Pydantic", "sqlalchemy": "SQLAlchemy",
}
STDLIB = (
    "os sys json re datetime collections itertools functools pathlib urllib http logging unittest asyncio "
    "concurrent multiprocessing threading queue socket ssl hashlib base64 pickle csv xml html email mimetypes "
    "tempfile shutil glob fnmatch linecache textwrap string math random statistics decimal fractions copy "
    "pprint enum dataclasses contextlib abc typing typing_extensions"
).split()


def test_every_framework_prefix_and_standard_library_name():
    code = "".join(f"import {name}\nimport {name}x.sub\n" for name in FRAMEWORKS)
    code += "".join(f"import {name}.sub\nimport {name}x\n" for name in STDLIB)
    records = imports_of(code)
    for prefix, framework in FRAMEWORKS.items():
        assert records[prefix]["framework"] == framework
        assert records[f"{prefix}x.sub"]["framework"] == framework  # a prefix, not a name
    assert len(STDLIB) == 48
    for name in STDLIB:
        assert records[f"{name}.sub"]["is_stdlib"] is True  # the first component decides
        assert records[f"{name}x"]["is_stdlib"] is False  # and it must match exactly
    assert [key for key, record in records.items() if record["is_stdlib"]] == [f"{name}.sub" for name in STDLIB]
