"""The JobRequest: its twelve keys for a small project, and the parts the pipeline computes itself."""

from __future__ import annotations

import json
import sys
import textwrap

import pytest

import _vyr_testing
import vyr_utils

REQUEST_KEYS = [
    "analysis", "dependencies", "enhanced_imports", "file_path", "import_instructions", "import_names",
    "machine_info", "method", "method_source", "module_analysis", "project_directory", "user_config",
]

def job_request(file_path, method="place", user_config=None, content=None, filename=None):
    return json.loads(_vyr_testing.job_request(str(file_path), method, user_config, content, filename))


def test_the_request_of_a_small_project(small_project):
    request = job_request(small_project)
    assert list(request) == REQUEST_KEYS
    assert request["file_path"] == str(small_project) and request["method"] == "place"
    lookup = vyr_utils.analyze_specific_method(str(small_project), "place")
    assert request["analysis"] == json.loads(json.dumps(lookup))
    assert request["method_source"] == "    def place(self, item: str) -> Optional[str]:\n        return item or None"
    assert request["import_names"] == []
    assert request["dependencies"] == {}
    assert set(request["user_config"]) == {"import_context"}
    assert request["module_analysis"]["module_quality"] == {
        "excessive_imports": False, "organization_score": 100, "total_constants": 1, "total_imports": 2,
    }


def test_a_method_that_is_not_found_still_makes_a_request(small_project):
    request = job_request(small_project, "missing")
    assert request["analysis"] == {"error": "Method 'missing' not found in file", "success": False}
    assert request["method_source"] == ""
    assert list(request) == REQUEST_KEYS


@pytest.mark.parametrize(
    "user_config, expected",
    [
        ({"team": "core"}, {"team": "core", "import_context": "FROM_FILE"}),
        ({"import_context": 5, "team": "core"}, {"import_context": 5, "team": "core"}),
        ({"import_context": None}, {"import_context": None}),
        ([1, 2], [1, 2]),
        ("plain", "plain"),
        (7, 7),
    ],
)
def test_the_user_configuration_gains_the_files_import_facts(small_project, user_config, expected):
    from_file = job_request(small_project)["user_config"]["import_context"]
    if isinstance(expected, dict) and expected.get("import_context") == "FROM_FILE":
        expected = {**expected, "import_context": from_file}
    assert job_request(small_project, user_config=user_config)["user_config"] == expected


def fake_dependency_module(tmp_path, monkeypatch, body: str) -> None:
    """Puts a vyr_python package whose cli module has `body` first on sys.path."""
    package = tmp_path / "fake" / "vyr_python"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("", encoding="utf-8")
    (package / "cli.py").write_text(textwrap.dedent(body), encoding="utf-8")
    monkeypatch.syspath_prepend(str(tmp_path / "fake"))
    for name in ("vyr_python", "vyr_python.cli"):
        monkeypatch.delitem(sys.modules, name, raising=False)


GOOD_FACTS = """
    def get_dependency_content(): return "flask\\nredis\\n"
    def detect_databases(): return ("redis", "postgresql")
    def detect_framework(): return "flask"
"""
BAD_FACTS = """
    def get_dependency_content(): raise ValueError("no")
    def detect_databases(): return ["redis", 1]
    def detect_framework(): return None
"""
ODD_FACTS = """
    get_dependency_content = lambda: b"bytes"
    detect_databases = lambda: "redis"
    def detect_framework(*required): return "django"
"""
SURROGATE_FACTS = """
    get_dependency_content = lambda: "\\ud800"
    detect_databases = lambda: []
    detect_framework = lambda: "\\udfff"
"""


@pytest.mark.parametrize(
    "module, filename, expected",
    [
        (GOOD_FACTS, "requirements.txt",
         {"content": "flask", "filename": "requirements.txt", "full_dependency_content": "flask\nredis\n",
          "detected_databases": ["redis", "postgresql"], "detected_framework": "flask"}),
        (GOOD_FACTS, None,
         {"content": "flask", "full_dependency_content": "flask\nredis\n",
          "detected_databases": ["redis", "postgresql"], "detected_framework": "flask"}),
        (BAD_FACTS, "Pipfile", {"content": "flask", "filename": "Pipfile"}),
        (ODD_FACTS, None, {"content": "flask", "detected_framework": "django"}),
        (SURROGATE_FACTS, None, {"content": "flask", "detected_databases": []}),
        ("raise ImportError('missing')", "requirements.txt", {"content": "flask", "filename": "requirements.txt"}),
    ],
)
def test_dependency_facts_come_from_vyr_python_cli(small_project, tmp_path, monkeypatch, module, filename, expected):
    fake_dependency_module(tmp_path, monkeypatch, module)
    assert job_request(small_project, content="flask", filename=filename)["dependencies"] == expected


def test_without_dependency_content_the_helper_is_not_imported(small_project, tmp_path, monkeypatch):
    fake_dependency_module(tmp_path, monkeypatch, "raise SystemExit('imported')")
    assert job_request(small_project, content=None, filename="requirements.txt")["dependencies"] == {}
    assert "vyr_python.cli" not in sys.modules


def test_an_interruption_inside_the_helper_is_not_swallowed(small_project, tmp_path, monkeypatch):
    fake_dependency_module(tmp_path, monkeypatch, "def get_dependency_content(): raise KeyboardInterrupt")
    with pytest.raises(KeyboardInterrupt):
        job_request(small_project, content="flask")


def many_imports_and_constants(imports: int, constants: int) -> str:
    lines = [f"import module_{i}" for i in range(imports)] + [f"C_{i} = {i}" for i in range(constants)]
    return "\n".join(lines) + "\ndef run():\n    pass\n"


@pytest.mark.parametrize(
    "imports, constants, excessive, score",
    [(0, 0, False, 100), (30, 50, False, 100), (31, 50, True, 80), (30, 51, False, 90), (31, 51, True, 70)],
)
def test_module_quality_of_the_file(tmp_path, imports, constants, excessive, score):
    path = tmp_path / "module.py"
    path.write_text(many_imports_and_constants(imports, constants), encoding="utf-8")
    summary = job_request(path, "run")["module_analysis"]
    assert summary["module_quality"] == {
        "excessive_imports": excessive, "organization_score": score,
        "total_constants": constants, "total_imports": imports,
    }
    assert summary["import_dependencies"] == {
        "circular_imports": [], "conditional_imports": [], "dynamic_imports": [], "import_quality_score": 100,
        "problematic_imports": 0, "total_imports": imports, "unused_imports": [],
    }


def test_an_unreadable_file_has_an_empty_module_summary(tmp_path):
    request = job_request(tmp_path / "missing.py", "run")
    assert request["module_analysis"] == {} and request["method_source"] == ""


@pytest.mark.parametrize(
    "document, expected",
    [
        ({"imports": {"a..b": {"type": "import"}, "c": {"type": "conditional"}, "d": {"type": "dynamic"},
                      "e": 5, "f": {}}},
         {"import_dependencies": {"circular_imports": ["a..b"], "conditional_imports": ["c"],
                                  "dynamic_imports": ["d"], "import_quality_score": 40, "problematic_imports": 3,
                                  "total_imports": 5, "unused_imports": []}}),
        ({"imports": {"a": {}, "b": {}, "..c": {"type": "conditional"}}, "constants": []},
         {"import_dependencies": {"circular_imports": ["..c"], "conditional_imports": ["..c"],
                                  "dynamic_imports": [], "import_quality_score": 33, "problematic_imports": 2,
                                  "total_imports": 3, "unused_imports": []}}),
        ({"imports": [], "constants": {}}, {}),
        ({"error": "Failed to read file: x", "success": False}, {}),
    ],
)
def test_the_module_import_summary(document, expected):
    assert json.loads(_vyr_testing.module_import_summary(document)) == expected


@pytest.mark.parametrize("imports", [{1: {}}, {"a": {"type": 3}}])
def test_a_malformed_import_record_raises(imports):
    with pytest.raises(TypeError):
        _vyr_testing.module_import_summary({"imports": imports})
