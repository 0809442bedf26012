"""The method source a job carries: the definition the method lookup chose, cut out of its file."""

from __future__ import annotations

import textwrap

import pytest

import _vyr_testing

CLASS_THEN_FUNCTION = """
class A:
    def run(self):
        return "method"

def run():
    return "function"
"""


@pytest.mark.parametrize(
    "source, method, expected",
    [
        ("class A:\n    @property\n    def run(self):\n        return 1\n\n    # note\n    def other(self):\n        pass\n",
         "run", "    def run(self):\n        return 1\n\n    # note"),
        ("import os\n\n@decorate(1)\nasync def run(x):\n    await x\nVALUE = 1\n", "run", "async def run(x):\n    await x"),
        ("def run():\n    pass\n\n\n", "run", "def run():\n    pass\n\n"),
        ("def run():\n    pass\n", "other", ""),
        ("def run(:\n", "run", ""),
        (CLASS_THEN_FUNCTION, "run", 'def run():\n    return "function"'),
        ("class A:\n    def run(self):\n        return 'a'\nclass B:\n    def run(self):\n        return 'b'\n",
         "run", "    def run(self):\n        return 'a'"),
        ("def run():\n    return 1\ndef run():\n    return 2\n", "run", "def run():\n    return 2"),
        ("def outer():\n    def run():\n        pass\n    return run\n", "run", ""),
        ('def run():\n    text = """\ncolumn zero\n"""\n    return text\ndef after():\n    pass\n',
         "run", 'def run():\n    text = """\ncolumn zero\n"""\n    return text'),
        ("def run():\n    a = 1\n# column zero\n    return a\nb = 2\n", "run", "def run():\n    a = 1\n# column zero\n    return a"),
        ("class A:\n    def run(self):\n        pass\n        # deeper comment\n    x = 1\n", "run",
         "    def run(self):\n        pass\n        # deeper comment"),
    ],
)
def test_the_source_of_the_chosen_definition(tmp_path, source, method, expected):
    path = tmp_path / "module.py"
    path.write_text(source, encoding="utf-8")
    assert _vyr_testing.method_source(str(path), method) == expected


def test_windows_line_ends_leave_no_carriage_return(tmp_path):
    path = tmp_path / "module.py"
    path.write_bytes(b"def run():\r\n    return 1\r\n\r\nx = 2\r\n")
    assert _vyr_testing.method_source(str(path), "run") == "def run():\n    return 1\n"


def test_an_unreadable_file_gives_the_empty_text(tmp_path):
    assert _vyr_testing.method_source(str(tmp_path / "missing.py"), "run") == ""
    (tmp_path / "latin.py").write_bytes(b"def run():\n    return '\xe9'\n")
    assert _vyr_testing.method_source(str(tmp_path / "latin.py"), "run") == ""
