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
