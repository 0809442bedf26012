"""Method lookup, method names and test counting."""

import textwrap

import pytest

import vyr_utils


@pytest.fixture
def write(tmp_path):
    def write(source, name="sample.py"):
        path = tmp_path / name
        path.write_text(textwrap.dedent(source), encoding="utf-8")
        return str(path)

    return write


COUNTING_SOURCE = """
    def test_a(): pass
    def test(): pass
    def testFoo(): pass
    def test_(): pass
    async def test_async(): pass

    class TestThing:
        def test_b(self): pass
        def helper(self): pass
        if True:
            def test_in_if(self): pass
        else:
            def test_in_else(self): pass
        class Inner:
            def test_inner(self): pass

    def f():
        def test_c(): pass

    for _ in range(1):
        def test_in_loop(): pass
    try:
        def test_in_try(): pass
    except Exception:
        def test_in_handler(): pass
    finally:
        def test_in_finally(): pass
"""


def test_count_test_methods_follows_only_body_lists(write):
    # test_a, test_, test_async, test_b, test_in_if, test_inner, test_in_loop, test_in_try
    assert vyr_utils.count_test_methods(write(COUNTING_SOURCE)) == 8


@pytest.mark.parametrize(
    "source, count",
    [
        ("while x:\n    def test_body(): pass\nelse:\n    def test_else(): pass\n", 1),
        ("with open(p) as f:\n    def test_with(): pass\n", 1),
        ("async def outer():\n    async with a:\n        def test_deep(): pass\n", 0),
        ("match x:\n    case 1:\n        def test_case(): pass\n", 0),
        ("if a:\n    pass\nelif b:\n    def test_elif(): pass\n", 0),
        ("if a:\n    if b:\n        class T:\n            def test_x(self): pass\n", 1),
        ("try:\n    pass\nexcept* ValueError:\n    def test_group(): pass\n", 0),
        ("lambda: 0\ntest_x = 1\nclass test_Class: pass\n", 0),
    ],
)
def test_count_test_methods_placements(write, source, count):
    assert vyr_utils.count_test_methods(write(source)) == count


def test_get_method_names_lists_top_level_functions_and_class_methods_in_order(write):
    path = write("""
        class A:
            def x(self): pass
            async def y(self): pass
            class B:
                def nested(self): pass
            if True:
                def hidden(self): pass
        def z(): pass
        def x(): pass
        def outer():
            def inner(): pass
        if True:
            def conditional(): pass
    """)
    assert vyr_utils.get_method_names(path) == ["x", "y", "z", "x", "outer"]


@pytest.mark.parametrize("content", [b"def f(:\n", b"x = '\xff'\n"])
def test_unparsable_or_undecodable_files_give_empty_results(tmp_path, content):
    path = tmp_path / "bad.py"
    path.write_bytes(content)
    assert vyr_utils.get_method_names(str(path)) == []
    assert vyr_utils.count_test_methods(str(path)) == 0


def test_missing_file(tmp_path):
    missing = str(tmp_path / "missing.py")
    assert vyr_utils.get_method_names(missing) == []
    assert vyr_utils.count_test_methods(missing) == 0
    assert vyr_utils.analyze_specific_method(missing, "run") == {
        "error": "Method 'run' not found in file", "success": False}


def test_byte_order_mark_is_accepted(tmp_path):
    path = tmp_path / "bom.py"
    path.write_bytes(b"\xef\xbb\xbfdef test_one(): pass\n")
    assert vyr_utils.get_method_names(str(path)) == ["test_one"]
    assert vyr_utils.count_test_methods(str(path)) == 1


def test_qualified_names_are_not_found(write):
    path = write("class A:\n    def run(self): pass\n")
    assert vyr_utils.analyze_specific_method(path, "A.run")["success"] is False


def test_function_wins_over_method_and_first_class_wins(write):
    path = write("""
        class A:
            def run(self): pass
            def only_here(self): pass
        class B:
            def run(self): pass
            def only_here(self): pass
        def run(): pass
    """)
    found = vyr_utils.analyze_specific_method(path, "run")
    assert list(found) == ["metadata", "method_metadata", "success"] and found["success"] is True
    assert found["method_metadata"]["type"] == "function"
    assert list(found["method_metadata"]) == ["type", "data"]
    method = vyr_utils.analyze_specific_method(path, "only_here")["method_metadata"]
    assert list(method) == ["type", "class_name", "data"]
    assert (method["type"], method["class_name"]) == ("method", "A")
    assert method["data"]["method_type"] == "instance"


def test_found_record_matches_the_file_analysis(write):
    path = write("import os\n\ndef run(x: int = 1) -> int:\n    return x\n")
    found = vyr_utils.analyze_specific_method(path, "run")
    document = vyr_utils.analyze_python_file(path)
    assert found["metadata"] == document["metadata"]
    assert found["method_metadata"]["data"] == document["functions"]["run"]


def test_a_method_of_a_replaced_class_is_listed_but_not_found(write):
    # the later class of the same name replaces the earlier one in the document
    path = write("class A:\n    def first(self): pass\nclass A:\n    def second(self): pass\n")
    assert vyr_utils.get_method_names(path) == ["first", "second"]
    assert vyr_utils.analyze_specific_method(path, "first") == {
        "error": "Method 'first' not found in file", "success": False}
    assert vyr_utils.analyze_specific_method(path, "second")["method_metadata"]["class_name"] == "A"


def stdlib_sample(count=200, max_bytes=8000):
    """A fixed, evenly spread sample of the small modules of the running standard library."""
    import sysconfig
    from pathlib import Path

    root = Path(sysconfig.get_paths()["stdlib"])
    files = sorted(path for path in root.rglob("*.py")
                   if "site-packages" not in path.parts and path.stat().st_size < max_bytes)
    step = max(1, len(files) // count)
    return files[::step][:count]


def findable_names(path):
    """Top-level function names and the method names of the last top-level class of each name."""
    import ast

    tree = ast.parse(path.read_bytes())
    functions, classes = set(), {}
    for stmt in tree.body:
        if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            functions.add(stmt.name)
        elif isinstance(stmt, ast.ClassDef):
            classes[stmt.name] = {member.name for member in stmt.body
                                  if isinstance(member, (ast.FunctionDef, ast.AsyncFunctionDef))}
    return functions, set().union(*classes.values())


def test_a_standard_library_sample_finds_every_listed_name():
    sample = stdlib_sample()
    assert len(sample) >= 150
    checked = 0
    for path in sample:
        names = set(vyr_utils.get_method_names(str(path)))
        if not names:
            continue
        functions, methods = findable_names(path)
        for name in sorted(names):
            result = vyr_utils.analyze_specific_method(str(path), name)
            if name not in functions and name not in methods:  # defined only in a class that a later one of its name replaced
                assert result["success"] is False, (path, name)
                continue
            assert result["success"] is True, (path, name)
            lookup = result["method_metadata"]
            assert lookup["data"]["name"] == name
            assert lookup["type"] == ("function" if name in functions else "method")
            checked += 1
    assert checked >= 500


def test_every_listed_name_is_found_in_standard_library_files():
    import sysconfig
    from pathlib import Path

    root = Path(sysconfig.get_paths()["stdlib"])
    for name in ["argparse.py", "dataclasses.py", "json/decoder.py", "asyncio/locks.py", "unittest/case.py"]:
        path = str(root / name)
        names = vyr_utils.get_method_names(path)
        assert names
        for method in set(names):
            result = vyr_utils.analyze_specific_method(path, method)
            assert result["success"] is True, (name, method)
            assert result["method_metadata"]["data"]["name"] == method
