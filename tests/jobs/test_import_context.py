"""The test import context: the file's imports resolved and classified, and the imports a
method needs."""

from __future__ import annotations

import ast
import os
import sys
import threading

import pytest

import _vyr_testing as hooks

PACKAGE = ["pyproject.toml", "pkg/__init__.py", "pkg/utils.py", "pkg/api/__init__.py", "pkg/api/models.py"]

EMPTY_LISTS = {"method_required_imports": [], "local_modules": [], "external_modules": [], "stdlib_modules": []}


def context_of(project, source, file="pkg/api/views.py", method="handler", entries=PACKAGE):
    root = project({**dict.fromkeys(entries, ""), file: source})
    return hooks.import_context(str(root / file), method), root


@pytest.mark.parametrize(
    "statement, key, module, level, import_statement",
    [
        ("from .models import User", "pkg.api.models.User", "pkg.api.models", 1, "from pkg.api.models import User"),
        ("from .models import User as U", "pkg.api.models.User", "pkg.api.models", 1,
         "from pkg.api.models import User as U"),
        ("from . import models", "pkg.api.models", "pkg.api", 1, "from pkg.api import models"),
        ("from .. import utils", "pkg.utils", "pkg", 2, "from pkg import utils"),
        ("from ..sub import y", "pkg.sub.y", "pkg.sub", 2, "from pkg.sub import y"),
        ("from ... import x", ".x", "", 3, "from  import x"),
        ("from ...other import x", ".other.x", ".other", 3, "from .other import x"),
        ("from .... import x", "x", "", 4, "from  import x"),
        ("from ....other import x", "other.x", "other", 4, "from other import x"),
        ("from os import path", "os.path", "os", 0, "from os import path"),
    ],
)
def test_relative_imports_resolve_against_the_package(project, statement, key, module, level, import_statement):
    context, _ = context_of(project, statement + "\n")
    entry = context["file_imports"][key]
    assert (entry["module"], entry["level"], entry["import_statement"]) == (module, level, import_statement)


@pytest.mark.parametrize(
    "statement, key",
    [("from . import x", "x"), ("from .models import User", "models.User"), ("from .. import y", "y")],
)
def test_relative_imports_in_a_file_directly_in_the_root(project, statement, key):
    context, _ = context_of(project, statement + "\n", file="views.py")
    assert list(context["file_imports"]) == [key]
    assert context["file_package_path"] == ""


def test_entry_shapes(project, sorted_keys):
    context, root = context_of(project, "import pkg.utils as u\nfrom .models import User\n")
    assert sorted_keys(context)
    assert context["file_imports"] == {
        "pkg.utils": {
            "type": "import", "module": "pkg.utils", "name": None, "alias": "u", "line_number": 1, "level": 0,
            "is_local": True, "is_stdlib": False, "resolved_path": str(root / "pkg" / "utils.py"),
            "import_statement": "import pkg.utils as u"},
        "pkg.api.models.User": {
            "type": "from_import", "module": "pkg.api.models", "name": "User", "alias": None, "line_number": 2,
            "level": 1, "is_local": True, "is_stdlib": False, "resolved_path": str(root / "pkg" / "api" / "models.py"),
            "import_statement": "from pkg.api.models import User"},
    }


@pytest.mark.parametrize(
    "statement, key, group",
    [
        ("import os.path", "os.path", "stdlib_modules"),
        ("import cProfile", "cProfile", "stdlib_modules"),
        ("import asyncio", "asyncio", "external_modules"),
        ("import requests", "requests", "external_modules"),
        ("import pkg", "pkg", "external_modules"),  # a package folder alone is not a local module
        ("import pkg.api.models", "pkg.api.models", "local_modules"),
        ("from pkg import utils", "pkg.utils", "external_modules"),
        ("from pkg.utils import helper", "pkg.utils.helper", "local_modules"),
        ("import json", "json", "local_modules"),  # a project file shadows the standard library
    ],
)
def test_classification(project, statement, key, group):
    context, _ = context_of(project, statement + "\n", entries=PACKAGE + ["json.py"])
    groups = {name: context[name] for name in ("local_modules", "stdlib_modules", "external_modules")}
    assert groups == {name: [key] if name == group else [] for name in groups}


def test_imports_are_found_through_body_lists_only(project):
    source = """
        import a
        def f():
            import b
        class C:
            if x:
                import c
            else:
                import d
        try:
            import e
        except ImportError:
            import g
        finally:
            import h
        import a as later
    """
    context, _ = context_of(project, source)
    assert list(context["file_imports"]) == ["a", "b", "c", "e"]
    assert context["file_imports"]["a"]["alias"] == "later" and context["file_imports"]["a"]["line_number"] == 16


# The packages of the well-known import lines these tests meet; each test says which of them
# are installed, whatever this environment has.
TABLE_PACKAGES = ("apscheduler", "django", "fastapi", "flask", "requests", "sanic", "simplejson", "sqlalchemy",
                  "starlette", "tortoise")


@pytest.fixture(autouse=True)
def no_table_packages(packages):
    packages(missing=TABLE_PACKAGES)


@pytest.mark.parametrize(
    "source, installed, required",
    [
        ("def handler(request: Request): pass\n", ["fastapi"],
         ["from fastapi import Request", "from pkg.api.views import handler"]),
        ("def handler(request: Request): pass\n", ["fastapi", "sanic"],
         ["from fastapi import Request", "from pkg.api.views import handler", "from sanic.request import Request"]),
        ("def handler(request: Request): pass\n", [], ["from pkg.api.views import handler"]),
        ("def handler(m: Model): pass\n", ["django"], ["from django.db import models", "from pkg.api.views import handler"]),
        ("def handler(c: crontab, t: CronTrigger, a: np.ndarray): pass\n", ["apscheduler"],
         ["from apscheduler.triggers.cron import CronTrigger", "from pkg.api.views import handler"]),
        ("from typing import Dict, Optional\nfrom . import models\n"
         "def handler(x: Dict[str, Optional[models.User]]) -> 'User': pass\n", [],
         ["from pkg.api import models", "from pkg.api.views import handler", "from typing import Dict",
          "from typing import Optional"]),
        ("import json as j\nfrom .models import User\n"
         "def handler(a: User, b: json, *args: Session, c: Optional = None, **kw: Enum) -> List[int]:\n"
         "    return j.dumps(User())\n", ["django"],
         ["from pkg.api.models import User", "from pkg.api.views import handler", "from typing import List"]),
        ("class A:\n    def handler(self, s: Session): pass\n", ["requests"],
         ["from pkg.api.views import handler", "from requests import Session"]),
        ("def other(request: Request): pass\n", ["fastapi"], ["from pkg.api.views import handler"]),
        ("def handler():\n    Session(np.zeros(3))\n    return Response()\n", ["requests"],
         ["from pkg.api.views import handler"]),
    ],
)
def test_required_imports(project, packages, source, installed, required):
    packages(installed=installed)
    context, _ = context_of(project, source)
    assert context["method_required_imports"] == required


@pytest.mark.parametrize(
    "source, installed, required",
    [
        # The file's own import of a name is the only line for it: no well-known line beside it,
        # even when that line's package is installed.
        pytest.param("from starlette.requests import Request\ndef handler(r: Request) -> Response: pass\n"
                     "from .wrappers import Response\n", ["fastapi", "requests", "sanic", "starlette"],
                     ["from pkg.api.views import handler", "from pkg.api.wrappers import Response",
                      "from starlette.requests import Request"], id="imported"),
        pytest.param("import numpy as np\nimport os.path\nfrom a import Q as Query\n"
                     "def handler(x: np.ndarray, p: os, q: Q) -> Query: pass\n", ["django"],
                     ["from a import Q as Query", "from django.db.models import Q", "from pkg.api.views import handler",
                      "import numpy as np", "import os.path"], id="bound-by-alias-or-dotted-module"),
        # A name the module defines comes with the module's own line.
        pytest.param("F = TypeVar('F')\nclass Response: pass\ndef Request(): pass\n"
                     "def handler(f: F, r: Request) -> Response: pass\n", ["django", "fastapi", "requests"],
                     ["from pkg.api.views import handler"], id="defined"),
        pytest.param("try:\n    Message: type = make()\nexcept Exception:\n    Q = None\n"
                     "if sys.version_info > (3,):\n    [User, *Count] = 1, 2\nelse:\n    import Sum\n"
                     "with open(x) as (Avg, g):\n    pass\n"
                     "def handler(m: Message, q: Q, u: User, c: Count, s: Sum, a: Avg, g: g): pass\n",
                     ["django", "flask"], ["from pkg.api.views import handler"], id="defined-in-blocks"),
        # Imports a type checker alone sees: not copied, and the name counts as not imported.
        pytest.param("from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from fastapi import Request\n"
                     "    from _typeshed import StrPath\n    class Response: pass\n"
                     "def handler(r: 'Request', p: 'StrPath') -> 'Response': pass\n", ["fastapi"],
                     ["from fastapi import Request", "from fastapi import Response", "from pkg.api.views import handler"],
                     id="type-checking"),
        pytest.param("import typing\nif typing.TYPE_CHECKING:\n    from sanic.request import Request\n"
                     "def handler(r: 'Request'): pass\n", [], ["from pkg.api.views import handler"],
                     id="typing-type-checking"),
        # An import with a fallback is copied only when what it imports is there.
        pytest.param("try:\n    from simplejson import JSONDecodeError\nexcept ImportError:\n"
                     "    from json import JSONDecodeError\ndef handler() -> JSONDecodeError: pass\n", [],
                     ["from pkg.api.views import handler"], id="fallback-missing"),
        pytest.param("try:\n    from simplejson import JSONDecodeError\nexcept (ValueError, ModuleNotFoundError):\n"
                     "    from json import JSONDecodeError\ndef handler() -> JSONDecodeError: pass\n", ["simplejson"],
                     ["from pkg.api.views import handler", "from simplejson import JSONDecodeError"],
                     id="fallback-installed"),
        pytest.param("try:\n    from ._speedups import fast\nexcept:\n    fast = None\n"
                     "try:\n    from .models import slow\nexcept ImportError:\n    slow = None\n"
                     "def handler(a: fast, b: slow): pass\n", [],
                     ["from pkg.api.models import slow", "from pkg.api.views import handler"], id="fallback-local"),
        pytest.param("try:\n    from fastapi import Request\nfinally:\n    pass\n"
                     "def handler(r: Request): pass\n", [],
                     ["from fastapi import Request", "from pkg.api.views import handler"], id="try-without-fallback"),
        # Tests decided by the running interpreter (3.11 or later) and imports made on some paths.
        pytest.param("import sys\nif sys.version_info >= (3, 11):\n    from typing import Self\n"
                     "if sys.version_info[:2] < (3, 11) or sys.platform.startswith('win'):\n"
                     "    from tomli import loads\n"
                     "if not sys.platform == 'linux' and sys.version_info[0] == 3:\n    from winreg import HKEY\n"
                     "def handler(a: Self, b: loads, c: HKEY): pass\n", [],
                     ["from pkg.api.views import handler", "from typing import Self"], id="version-and-platform"),
        pytest.param("import os\nif os.environ.get('X'):\n    from sanic import Sanic\n    from json import loads\n"
                     "def helper():\n    from fastapi import Depends\n"
                     "def handler(a: Sanic, b: loads, c: Depends): pass\n", [],
                     ["from json import loads", "from pkg.api.views import handler"], id="undecided"),
    ],
)
def test_required_imports_are_lines_a_test_can_run(project, packages, source, installed, required):
    packages(installed=installed)
    context, _ = context_of(project, source, entries=PACKAGE + ["pkg/api/wrappers.py"])
    assert context["method_required_imports"] == required


def test_the_file_own_imports_stay_described_as_they_are(project):
    source = "try:\n    import simplejson\nexcept ImportError:\n    pass\nif TYPE_CHECKING:\n    import requests\n"
    context, _ = context_of(project, source + "def handler(): pass\n")
    assert context["external_modules"] == ["requests", "simplejson"]
    assert context["file_imports"]["requests"]["import_statement"] == "import requests"


def test_an_unresolved_relative_import_is_not_copied(project):
    # A file directly in the root cannot name its package: "from  import x" is no import line.
    context, _ = context_of(project, "from . import x\ndef handler(a: x): pass\n", file="views.py")
    assert context["file_imports"]["x"]["import_statement"] == "from  import x"
    assert context["method_required_imports"] == ["from views import handler"]


def test_required_imports_follow_the_file_own_import_of_a_name(project):
    # A name is looked up under its key first, then as the name of the first from-import that
    # binds it; an import under another name binds that name only.
    source = "import Request\nfrom z import User\nfrom a import User as U\ndef handler(r: Request, u: User): pass\n"
    context, _ = context_of(project, source)
    assert "import Request" in context["method_required_imports"]
    assert "from z import User" in context["method_required_imports"]
    assert "from a import User as U" not in context["method_required_imports"]


def test_installed_packages_are_found_without_running_them(project, packages):
    # find_spec locates a top-level package without importing it.
    site = packages()
    (site / "fastapi").mkdir()
    (site / "fastapi" / "__init__.py").write_text("raise SystemExit('imported')\n", encoding="utf-8")
    packages(installed=[])  # caches invalidated with the package in place
    sys.modules.pop("fastapi", None)
    context, _ = context_of(project, "def handler(r: Request): pass\n")
    assert "from fastapi import Request" in context["method_required_imports"]
    assert "fastapi" not in sys.modules


def test_call_names_come_from_list_fields_only(project, packages, parser_replaced):
    # The parser never puts an expression straight into a statement list; a hand-built tree
    # shows which fields the walk follows.
    call = ast.Call(func=ast.Attribute(value=ast.Name(id="np"), attr="zeros"),
                    args=[ast.Name(id="Session"), ast.Attribute(value=ast.Attribute(value=ast.Name(id="a"), attr="b"),
                                                                attr="c")],
                    keywords=[ast.keyword(arg="k", value=ast.Name(id="Path"))])
    handler = ast.parse("def handler():\n    try: pass\n    except E:\n        pass\n").body[0]
    handler.body[0].handlers[0].body = [call, ast.Name(id="Flask"), ast.Expr(value=ast.Name(id="Blueprint"))]
    root = project(PACKAGE + ["pkg/api/views.py"])
    packages(installed=["flask", "requests"])
    with parser_replaced(lambda source: ast.Module(body=[handler], type_ignores=[])):
        context = hooks.import_context(str(root / "pkg/api/views.py"), "handler")
    assert context["method_required_imports"] == [
        "from flask import Flask", "from pkg.api.views import handler", "from requests import Session"]


@pytest.mark.parametrize(
    "entries, file, package_path, method_statement",
    [
        (["src/inventory_api/__init__.py", "src/inventory_api/schemas.py"], "src/inventory_api/db.py",
         "inventory_api", "from inventory_api.db import handler"),
        (["src/__init__.py", "src/inventory_api/__init__.py", "src/inventory_api/schemas.py"],
         "src/inventory_api/db.py", "src.inventory_api", "from src.inventory_api.db import handler"),
        (["inventory_api/__init__.py", "inventory_api/schemas.py"], "inventory_api/db.py", "inventory_api",
         "from inventory_api.db import handler"),
        (["pkg/__init__.py"], "pkg/__init__.py", "pkg", "from pkg import handler"),
        (["pkg/__pycache__/"], "pkg/__pycache__/m.py", "pkg", "from pkg.m import handler"),
        ([], "m.py", "", "from m import handler"),
        ([], "__init__.py", "", None),
        (["src/"], "src/m.py", "", "from m import handler"),
    ],
)
def test_layouts(project, entries, file, package_path, method_statement):
    context, root = context_of(project, "", file=file, entries=entries + ["setup.py"])
    assert context["project_root"] == str(root)
    assert context["file_package_path"] == package_path
    assert context["method_required_imports"] == ([method_statement] if method_statement else [])


def test_src_layout_resolves_relative_imports_to_import_paths(project):
    entries = ["pyproject.toml", "src/inventory_api/__init__.py", "src/inventory_api/schemas.py"]
    source = "from .schemas import ItemModel\nfrom inventory_api import schemas\n"
    context, root = context_of(project, source, file="src/inventory_api/db.py", entries=entries)
    entry = context["file_imports"]["inventory_api.schemas.ItemModel"]
    assert entry["import_statement"] == "from inventory_api.schemas import ItemModel"
    assert entry["resolved_path"] == str(root / "src" / "inventory_api" / "schemas.py")
    assert context["local_modules"] == ["inventory_api.schemas.ItemModel"]
    assert context["external_modules"] == ["inventory_api.schemas"]


def test_context_root_search(tmp_path, tree, monkeypatch):
    tree(["outer/setup.cfg", "outer/mid/.git/", "outer/mid/pkg/m.py", "plain/a/b/m.py"])
    for file, root in [("outer/mid/pkg/m.py", "outer/mid"), ("outer/m.py", "outer")]:
        assert hooks.import_context(str(tmp_path / file), "f")["project_root"] == str(tmp_path / root)
    monkeypatch.chdir(tmp_path / "plain")
    # A relative path is walked as given: up to the empty path (the working directory), and
    # without a marker the root is the file's own folder.
    assert hooks.import_context("a/b/m.py", "f") == {
        **EMPTY_LISTS, "project_root": "a/b", "file_package_path": "", "file_imports": {},
        "method_required_imports": ["from m import f"]}
    assert hooks.import_context("m.py", "f")["project_root"] == ""


def test_missing_file_counts_as_empty(project):
    root = project(PACKAGE)
    context = hooks.import_context(str(root / "pkg" / "api" / "gone.py"), "handler")
    assert context == {**EMPTY_LISTS, "project_root": str(root), "file_package_path": "pkg.api", "file_imports": {},
                       "method_required_imports": ["from pkg.api.gone import handler"]}


def fallback(root):
    return {**EMPTY_LISTS, "project_root": str(root), "file_package_path": "", "file_imports": {}}


def deep_ifs(depth, leaf):
    node = leaf
    for _ in range(depth):
        node = ast.If(test=ast.Name(id="x"), body=[node], orelse=[])
    return node


def annotated_handler(annotation):
    handler = ast.parse("def handler(a): pass").body[0]
    handler.args.args[0].annotation = annotation
    return handler


def function_named(name):
    function = ast.parse("def f(): pass").body[0]
    function.name = name
    return function


def deep_subscript(depth):
    node = ast.Name(id="int")
    for _ in range(depth):
        node = ast.Subscript(value=ast.Name(id="List"), slice=node)
    return node


# The stack of the thread the unreadable trees are read on. The native bound follows the calling
# thread's stack, and the main thread's (like a new thread's default) follows `ulimit -s`, which
# the sanitizer build raises to 64 MiB; on a 2 MiB stack the trees 100,000 deep exceed the bound
# in every build.
READING_STACK = 2 * 1024 * 1024


def on_thread_with_stack(stack_bytes, function, *args):
    """function(*args) on a new thread with a stack of `stack_bytes`; its exception is raised here."""
    outcome = {}

    def run():
        try:
            outcome["result"] = function(*args)
        except BaseException as error:  # handed to the calling thread
            outcome["error"] = error

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


@pytest.mark.parametrize(
    "tree",
    [
        pytest.param(lambda: ast.Module(body=[ast.Import(names=[ast.alias(name="a")], lineno="1")]), id="text-lineno"),
        pytest.param(lambda: ast.Module(body=[ast.Import(names=[ast.alias(name="a")], lineno=-1)]),
                     id="negative-lineno"),
        pytest.param(lambda: ast.Module(body=[ast.Import(names=[ast.alias(name=1)], lineno=1)]), id="name-not-text"),
        pytest.param(lambda: ast.Module(body=[ast.Import(names=[ast.alias(name="\ud800")], lineno=1)]),
                     id="name-without-utf8"),
        pytest.param(lambda: ast.Module(body=[ast.ImportFrom(module=3, names=[], level=0, lineno=1)]),
                     id="module-not-text"),
        pytest.param(lambda: ast.Module(body=[deep_ifs(100_000, ast.Pass())]), id="deep-statements"),
        pytest.param(lambda: ast.Module(body=[annotated_handler(ast.Name(id=5))]), id="annotation-id-not-text"),
        pytest.param(lambda: ast.Module(body=[annotated_handler(deep_subscript(100_000))]), id="deep-annotation"),
    ],
)
def test_unreadable_trees_give_the_fallback_document(project, parser_replaced, tree):
    root = project(PACKAGE + ["pkg/api/views.py"])
    module = tree()
    with parser_replaced(lambda source: module):
        context = on_thread_with_stack(READING_STACK, hooks.import_context, str(root / "pkg/api/views.py"), "handler")
    assert context == fallback(root)


def test_syntax_error_gives_the_fallback_document(project):
    context, root = context_of(project, "def handler(:\n")
    assert context == fallback(root)


@pytest.mark.parametrize(
    "tree, required",
    [
        # Parts that cannot be read while looking for the method are passed over.
        pytest.param(lambda: ast.Module(body=[function_named(1), annotated_handler(ast.Name(id="Q"))]),
                     ["from django.db.models import Q"], id="name-not-text"),
        # A default level and a missing names list.
        pytest.param(lambda: ast.Module(body=[ast.ImportFrom(module="m", level=None, lineno=1, names=[ast.alias("Q")]),
                                              ast.Import(lineno=2), annotated_handler(ast.Name(id="Q"))]),
                     ["from m import Q"], id="level-none"),
        # A string annotation without a UTF-8 form names nothing.
        pytest.param(lambda: ast.Module(body=[annotated_handler(ast.Constant(value="\ud800"))]), [],
                     id="annotation-without-utf8"),
    ],
)
def test_tolerated_tree_oddities(project, packages, parser_replaced, tree, required):
    packages(installed=["django"])
    root = project(PACKAGE + ["pkg/api/views.py"])
    module = tree()
    with parser_replaced(lambda source: module):
        context = hooks.import_context(str(root / "pkg/api/views.py"), "handler")
    assert context["method_required_imports"] == sorted(required + ["from pkg.api.views import handler"])


def test_an_interruption_is_not_swallowed(project, parser_replaced):
    root = project(PACKAGE + ["pkg/api/views.py"])

    def interrupted(source):
        raise KeyboardInterrupt

    with parser_replaced(interrupted), pytest.raises(KeyboardInterrupt):
        hooks.import_context(str(root / "pkg/api/views.py"), "handler")


def test_paths_without_utf8_form(project):
    root = project({**dict.fromkeys(PACKAGE, ""), b"pkg/\xff/views.py": "from . import x\n"})
    context = hooks.import_context(os.fsencode(root) + b"/pkg/\xff/views.py", "handler")
    assert context["file_package_path"] == "pkg" and list(context["file_imports"]) == ["pkg.x"]
    assert context["method_required_imports"] == ["from pkg.views import handler"]
    odd_root = project([b"\xfe/setup.py", b"\xfe/m.py"])
    context = hooks.import_context(os.fsencode(odd_root) + b"/\xfe/m.py", "f")
    assert context["project_root"] == str(odd_root) + "/\ufffd"
