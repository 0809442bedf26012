"""The module document: its shapes on success, parse errors and unreadable files."""

import ast
import os
import subprocess
import sys
from pathlib import Path

import pytest

import vyr_utils

DOCUMENT_KEYS = ["metadata", "classes", "functions", "imports", "constants", "module_summary", "success"]


def test_empty_code_gives_an_empty_successful_document():
    document = vyr_utils.analyze_python_code("", None)
    assert list(document) == DOCUMENT_KEYS
    assert document["metadata"] == {"file_path": "string", "code_length": 0, "line_count": 0, "original_code": ""}
    assert all(document[key] == {} for key in ("classes", "functions", "imports", "constants"))
    summary = document["module_summary"]
    assert summary["framework_list"] == []
    assert all(value == 0 for key, value in summary.items() if key != "framework_list")
    assert document["success"] is True


@pytest.mark.parametrize(
    "code, lines",
    [("x = 1\n", 1), ("x = 1\ny = 2", 2), ("a\r\nb\r\n", 2), ("a\rb\r", 1), ("\n\n", 2), ("x", 1)],
)
def test_line_count_counts_line_feeds_and_an_unterminated_last_line(code, lines):
    assert vyr_utils.analyze_python_code(code, None)["metadata"]["line_count"] == lines


def test_code_length_is_utf8_bytes_and_the_source_is_kept_unchanged():
    code = "name = 'café ✓'\n"
    metadata = vyr_utils.analyze_python_code(code, "m.py")["metadata"]
    assert list(metadata) == ["file_path", "code_length", "line_count", "original_code"]
    assert metadata["code_length"] == len(code.encode("utf-8"))
    assert metadata["original_code"] is code
    assert metadata["file_path"] == "m.py"


def test_str_subclass_arguments_are_written_as_plain_str():
    class Text(str):
        pass

    metadata = vyr_utils.analyze_python_code(Text("x = 1\n"), Text("m.py"))["metadata"]
    assert metadata == {"file_path": "m.py", "code_length": 6, "line_count": 1, "original_code": "x = 1\n"}
    assert type(metadata["file_path"]) is str and type(metadata["original_code"]) is str


# The two timing hooks: the analysis of a tree parsed beforehand, and a document rebuilt.
TIMED_SOURCES = [
    "",
    "import os\nfrom typing import List\nX: List[int] = [1, [2, {'a': [3]}]]\n",
    "class A:\n    def m(self, x: int) -> str:\n        self.y = [x]\n        return str(x)\n\ndef f(*a, **k):\n    pass\n",
]


@pytest.mark.parametrize("code", TIMED_SOURCES)
def test_analysing_a_parsed_tree_gives_the_document_and_leaves_the_tree(code):
    import _vyr_testing

    tree = ast.parse(code)
    before = ast.dump(tree)
    assert _vyr_testing.analyze_parsed(code, tree) == vyr_utils.analyze_python_code(code, None)
    assert ast.dump(tree) == before


@pytest.mark.parametrize("code", TIMED_SOURCES)
def test_a_rebuilt_document_is_equal_and_shares_no_container(code):
    import _vyr_testing

    def containers(value, found):
        if type(value) in (dict, list):
            found.append(value)
            for item in value.values() if type(value) is dict else value:
                containers(item, found)
        return found

    document = vyr_utils.analyze_python_code(code, None)
    copy = _vyr_testing.rebuild_document(document)
    assert copy == document
    originals = {id(c) for c in containers(document, [])}
    assert not originals & {id(c) for c in containers(copy, [])}


def test_parse_error_document():
    document = vyr_utils.analyze_python_code("def f(:", "bad.py")
    assert list(document) == ["metadata", "error", "success"]
    assert document["error"] == "Parse error: SyntaxError: invalid syntax (<unknown>, line 1)"
    assert document["success"] is False
    assert document["metadata"]["code_length"] == 7


def test_any_parser_exception_is_reported_with_its_qualified_name(parser_replaced):
    class WeirdError(ValueError):
        def __str__(self):
            raise RuntimeError("no text")

    def parse(source):
        raise WeirdError()

    with parser_replaced(parse):
        error = vyr_utils.analyze_python_code("x", None)["error"]
    assert error == (
        "Parse error: test_any_parser_exception_is_reported_with_its_qualified_name.<locals>.WeirdError: "
        "<exception str() failed>"
    )


def test_a_parser_message_with_a_lone_surrogate_is_reported_with_replacement_characters(parser_replaced):
    def parse(source):
        raise ValueError("bad \ud800 text")

    with parser_replaced(parse):
        error = vyr_utils.analyze_python_code("x", None)["error"]
    assert error == "Parse error: ValueError: bad \ufffd\ufffd\ufffd text"


def test_keyboard_interrupt_in_the_parser_is_not_swallowed(parser_replaced):
    def parse(source):
        raise KeyboardInterrupt

    with parser_replaced(parse), pytest.raises(KeyboardInterrupt):
        vyr_utils.analyze_python_code("x", None)


def test_a_body_that_is_not_a_list_raises(parser_replaced):
    import ast

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        tree.body = tuple(tree.body)
        return tree

    with parser_replaced(parse), pytest.raises(TypeError):
        vyr_utils.analyze_python_code("import os", None)


def test_analyze_file_matches_analyze_code(tmp_path):
    path = tmp_path / "mod.py"
    path.write_text("import os\nX = 1\n", encoding="utf-8")
    from_file = vyr_utils.analyze_python_file(str(path))
    from_code = vyr_utils.analyze_python_code("import os\nX = 1\n", str(path))
    assert from_file == from_code


def test_a_leading_byte_order_mark_is_dropped_from_files_only(tmp_path):
    path = tmp_path / "bom.py"
    path.write_bytes(b"\xef\xbb\xbfimport os\n")
    document = vyr_utils.analyze_python_file(str(path))
    assert document["success"] and "os" in document["imports"]
    assert document["metadata"]["original_code"] == "import os\n"
    assert document["metadata"]["code_length"] == 10
    assert vyr_utils.analyze_python_code("\ufeffimport os\n", None)["success"] is False


def unreadable_cases(tmp_path):
    invalid = tmp_path / "latin1.py"
    invalid.write_bytes(b"x = '\xe9'\n")
    return [
        (str(tmp_path / "missing.py"), "Failed to read file: No such file or directory (os error 2)"),
        (str(tmp_path), "Failed to read file: Is a directory (os error 21)"),
        (str(invalid), "Failed to read file: stream did not contain valid UTF-8"),
        (str(tmp_path / "a\0b.py"), "Failed to read file: file name contained an unexpected NUL byte"),
    ]


def test_unreadable_files_are_reported_in_the_document(tmp_path):
    for path, error in unreadable_cases(tmp_path):
        assert vyr_utils.analyze_python_file(path) == {"error": error, "success": False}


# (file bytes, the value of X when the file decodes, else None for "not valid UTF-8")
ENCODED_FILES = [
    (b"# -*- coding: latin-1 -*-\nX = '\xe9'\n", "\xe9"),
    (b"#!/usr/bin/env python\n# vim: set fileencoding=koi8-r :\nX = '\xc1'\n", "\u0430"),
    (b"\n#coding=iso-8859-15\nX = '\xa4'\n", "\u20ac"),
    (b"# coding: cp1252\r\nX = '\x80'\r\n", "\u20ac"),
    (b"# coding: latin-1 coding: utf-8\nX = '\xe9'\n", "\xe9"),  # the first declaration counts
    (b"# coding: no-such-codec\nX = '\xe9'\n", None),
    (b"# coding: hex\nX = '\xe9'\n", None),  # not a text encoding
    (b"# coding: ascii\nX = '\xe9'\n", None),  # does not decode the bytes
    (b"X = 1\n# coding: latin-1\nX = '\xe9'\n", None),  # the first line is code
    (b"#\n#\n# coding: latin-1\nX = '\xe9'\n", None),  # third line
    (b"X = '\xe9'  # coding: latin-1\n", None),  # not a comment line
    (b"# coding:\nX = '\xe9'\n", None),
    (b"# coding: latin-1\nX = '\xc3\xa9'\n", "\xe9"),  # valid UTF-8 reads as UTF-8, cookie or not
]


@pytest.mark.parametrize("content, value", ENCODED_FILES)
def test_a_coding_cookie_decodes_a_file_that_is_not_utf8(tmp_path, content, value):
    path = tmp_path / "encoded.py"
    path.write_bytes(content)
    document = vyr_utils.analyze_python_file(str(path))
    if value is None:
        assert document == {"error": "Failed to read file: stream did not contain valid UTF-8", "success": False}
    else:
        assert document["constants"]["X"]["value"] == value


def test_every_reader_decodes_the_declared_encoding(tmp_path):
    path = tmp_path / "encoded.py"
    path.write_bytes(b"# -*- coding: koi8-r -*-\nclass T:\n    def test_\xc1(self):\n        return '\xc1'\n")
    assert vyr_utils.get_method_names(str(path)) == ["test_\u0430"]
    assert vyr_utils.count_test_methods(str(path)) == 1
    assert vyr_utils.analyze_specific_method(str(path), "test_\u0430")["success"] is True


def test_encoded_files_of_the_standard_library_analyse():
    import sysconfig

    root = Path(sysconfig.get_paths()["stdlib"])
    encoded = [root / "test" / "encoded_modules" / name for name in ("module_iso_8859_1.py", "module_koi8_r.py")]
    encoded = [path for path in encoded if path.exists()]
    if not encoded:
        pytest.skip("this interpreter ships without its test package")
    for path in encoded:
        document = vyr_utils.analyze_python_file(str(path))
        assert document["success"], (path, document.get("error"))


# Every reader is given a path that is no regular file; a FIFO without a writer would block an
# open for ever, so this runs in a child process with a time-out.
SPECIAL_FILE_SCRIPT = """
import os, socket, sys, vyr_utils
folder = sys.argv[1]
fifo = os.path.join(folder, "fifo.py")
os.mkfifo(fifo)
server = socket.socket(socket.AF_UNIX)
server.bind(os.path.join(folder, "socket.py"))
for path in (fifo, os.path.join(folder, "socket.py"), "/dev/zero", "/dev/null"):
    print(vyr_utils.analyze_python_file(path), vyr_utils.get_method_names(path),
          vyr_utils.count_test_methods(path), vyr_utils.analyze_specific_method(path, "f")["success"])
"""


def test_fifos_sockets_and_devices_are_refused_before_they_are_opened(tmp_path):
    result = subprocess.run([sys.executable, "-c", SPECIAL_FILE_SCRIPT, str(tmp_path)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    refused = "{'error': 'Failed to read file: not a regular file', 'success': False} [] 0 False"
    assert result.stdout.splitlines() == [refused] * 4


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs Linux /proc")
def test_a_failure_while_reading_an_opened_file_is_reported():
    # Opening succeeds; reading at offset 0 of the process's own memory fails with EIO.
    assert vyr_utils.analyze_python_file("/proc/self/mem") == {
        "error": "Failed to read file: Input/output error (os error 5)", "success": False}


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files regardless of their mode")
def test_permission_denied_is_reported(tmp_path):
    path = tmp_path / "secret.py"
    path.write_text("x = 1\n")
    path.chmod(0)
    assert vyr_utils.analyze_python_file(str(path))["error"] == "Failed to read file: Permission denied (os error 13)"


def test_a_later_definition_replaces_the_earlier_one_in_place():
    document = vyr_utils.analyze_python_code("import a as x\nimport b\nimport a as y\n", None)
    assert list(document["imports"]) == ["a", "b"]
    assert document["imports"]["a"]["as"] == "y" and document["imports"]["a"]["line_number"] == 3


@pytest.mark.parametrize(
    "code, collection, names, probe",
    [
        ("def f():\n    return 1\ndef g(): pass\ndef f(a):\n    return a\n", "functions", ["f", "g"],
         lambda record: record["line_number"] == 4),
        ("class A: pass\nclass B: pass\nclass A:\n    def m(self): pass\n", "classes", ["A", "B"],
         lambda record: list(record["methods"]) == ["m"]),
        ("X = 1\nY = 2\nX: str = 'a'\n", "constants", ["X", "Y"],
         lambda record: record["value"] == "a"),
    ],
)
def test_a_later_definition_of_a_name_replaces_the_record_at_the_first_position(code, collection, names, probe):
    records = vyr_utils.analyze_python_code(code, None)[collection]
    assert list(records) == names
    assert probe(records[names[0]])


def test_nested_statements_are_not_visited():
    code = (
        "if True:\n    import os\n    class C: pass\n    def f(): pass\n    X = 1\n"
        "try:\n    import sys\nexcept ImportError:\n    pass\n"
        "with open('x') as fh:\n    Y = 2\n"
        "for i in range(3):\n    def g(): pass\n"
    )
    document = vyr_utils.analyze_python_code(code, None)
    assert document["success"]
    assert all(document[key] == {} for key in ("classes", "functions", "imports", "constants"))


def test_threads_analysing_at_once_get_the_documents_of_one_at_a_time():
    # The parser runs Python code, so threads switch in the middle of an analysis; per-call
    # state (the kind cache, the recursion budget) must stay with its own thread.
    import sysconfig
    import threading

    root = Path(sysconfig.get_paths()["stdlib"])
    files = [str(p) for p in sorted(root.glob("*.py"))[:24]]
    expected = {f: vyr_utils.analyze_python_file(f) for f in files}
    mismatches = []

    def analyse_all(offset):
        for f in files[offset:] + files[:offset]:
            if vyr_utils.analyze_python_file(f) != expected[f]:
                mismatches.append(f)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=analyse_all, args=(k * 5,)) for k in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert mismatches == []


@pytest.mark.parametrize("keep", ["tree", "body"])
def test_a_tree_the_parser_hands_out_elsewhere_is_left_as_it_was(parser_replaced, keep):
    """Statements may be released as soon as they are analysed only when nothing else can reach
    the parsed tree; a tree (or body) that another holder kept comes back unchanged."""
    real_parse = ast.parse
    kept = []

    def parse(source):
        tree = real_parse(source)
        kept.append(tree if keep == "tree" else tree.body)
        return tree

    source = "import os\n\ndef f():\n    return 1\n\nclass C:\n    pass\n"
    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code(source, None)
    assert document["success"] and list(document["functions"]) == ["f"] and list(document["classes"]) == ["C"]
    body = kept[0].body if keep == "tree" else kept[0]
    assert [type(node).__name__ for node in body] == ["Import", "FunctionDef", "ClassDef"]
