"""The project root search, the project structure and the file import facts."""

from __future__ import annotations

import os

import pytest

import _vyr_testing as hooks

DEEP = "c/d/e/f/g/h/i/j/k"  # nine folders: with the one above them, ten are examined


@pytest.mark.parametrize(
    "entries, file, cwd, expected",
    [
        pytest.param(["proj/pyproject.toml", "proj/main.py", "proj/src/pkg/m.py"], "proj/src/pkg/m.py", None, "proj",
                     id="marker-above"),
        pytest.param(["proj/setup.cfg", "proj/src/m.py"], "proj/src/m.py", None, "proj", id="python-one-level-down"),
        pytest.param(["proj/pyproject.toml", "proj/main.py", "proj/sub/setup.cfg", "proj/sub/x.py"], "proj/sub/x.py",
                     None, "proj/sub", id="nearest-wins"),
        pytest.param(["proj/.git/", "proj/main.py"], "proj", None, "proj", id="folder-path"),
        pytest.param(["build_x/proj/setup.cfg", "build_x/proj/data.txt"], "build_x/proj/data.txt", None, None,
                     id="marker-without-python"),
        pytest.param(["build_x/proj/setup.cfg", "build_x/proj/lib/deep/m.py"], "build_x/proj/lib/deep/m.py", None,
                     None, id="python-two-levels-down"),
        pytest.param(["build_x/proj/setup.cfg", "build_x/proj/data.txt", "work/main.py"], "build_x/proj/data.txt",
                     "work", "work", id="stopper-then-working-directory"),
        pytest.param(["build_utils/pyproject.toml", "build_utils/m.py", "work/main.py"], "build_utils/m.py", "work",
                     "work", id="start-folder-is-a-stopper"),
        pytest.param(["proj/environment/setup.py"], "proj/environment/setup.py", None, None, id="substring-stopper"),
        pytest.param(["build_x/m.py", "myvenv/main.py", "myvenv/pyproject.toml"], "build_x/m.py", "myvenv", None,
                     id="environment-as-working-directory"),
        pytest.param(["b/pyproject.toml", "b/main.py", f"b/{DEEP}/m.py"], f"b/{DEEP}/m.py", None, "b",
                     id="tenth-folder"),
        pytest.param(["a/pyproject.toml", "a/main.py", f"a/b/{DEEP}/m.py"], f"a/b/{DEEP}/m.py", None, None,
                     id="eleventh-folder"),
        pytest.param(["a/pyproject.toml", "a/main.py", f"a/b/{DEEP}/m.py"], f"a/b/{DEEP}/m.py", "a", "a",
                     id="eleventh-folder-is-working-directory"),
        pytest.param(["proj/pyproject.toml", "proj/main.py"], "proj/gone.py", "proj", None, id="missing-file"),
    ],
)
def test_root_search(tree, tmp_path, elsewhere, monkeypatch, entries, file, cwd, expected):
    tree(entries)
    if cwd:
        monkeypatch.chdir(tmp_path / cwd)
    root = hooks.find_project_root(str(tmp_path / file))
    assert root == (None if expected is None else str(tmp_path / expected))


def test_file_system_root_ends_the_search_without_the_working_directory(project, monkeypatch):
    root = project(["pyproject.toml", "main.py"])
    monkeypatch.chdir(root)
    assert hooks.find_project_root(str(root)) == str(root)
    assert hooks.find_project_root("/") is None


def test_relative_and_linked_paths_are_resolved(tree, tmp_path, monkeypatch):
    tree(["proj/pyproject.toml", "proj/main.py", "build_x/"])
    (tmp_path / "build_x" / "link.py").symlink_to(tmp_path / "proj" / "main.py")
    monkeypatch.chdir(tmp_path)
    assert hooks.find_project_root("proj/main.py") == str(tmp_path / "proj")
    assert hooks.find_project_root("build_x/link.py") == str(tmp_path / "proj")


def test_missing_working_directory_gives_no_root(tree, tmp_path, monkeypatch):
    tree(["build_x/m.py", "gone/"])
    monkeypatch.chdir(tmp_path / "gone")
    (tmp_path / "gone").rmdir()
    assert hooks.find_project_root(str(tmp_path / "build_x" / "m.py")) is None
    assert hooks.file_import_info(str(tmp_path / "build_x" / "m.py")) == {"is_test_file": False}
    assert hooks.project_structure(str(tmp_path / "build_x" / "m.py"), None, None) is None
    assert hooks.import_context("m.py", "f")["project_root"] == ""


def test_root_without_utf8_form_is_absent(tree, tmp_path):
    tree([b"pr\xffj/pyproject.toml", b"pr\xffj/main.py"])
    assert hooks.find_project_root(os.fsencode(tmp_path) + b"/pr\xffj/main.py") is None


@pytest.mark.parametrize(
    "name, entries, expected",
    [
        ("proj", ["main.py"], True),
        ("proj", ["src/x.py"], True),
        ("proj", ["pyproject.toml", "pkg/m.py"], True),
        ("proj", ["setup.cfg", "pkg/m.py"], False),
        ("proj", ["pyproject.toml", "pkg/m.py"] + [f"pkg/n{i}.txt" for i in range(9)], True),
        ("proj", ["lib/deep/x.py"], False),
        ("proj", ["tests/", "pyproject.toml"], False),
        ("proj", [], False),
        ("my_venv", ["main.py", "pyproject.toml"], False),
        ("penv", ["main.py"], False),
    ],
)
def test_looks_like_python_project(tree, tmp_path, name, entries, expected):
    folder = tmp_path / name
    folder.mkdir()
    tree(entries, folder)
    assert hooks.looks_like_python_project(str(folder)) is expected


def test_looks_like_python_project_of_what_cannot_be_listed(tmp_path):
    (tmp_path / "file.py").write_text("")
    assert hooks.looks_like_python_project(str(tmp_path / "file.py")) is False
    assert hooks.looks_like_python_project(str(tmp_path / "missing")) is False
    assert hooks.looks_like_python_project(b"bad\0name") is False


RICH_PROJECT = [
    "pyproject.toml", "setup.py", "conftest.py", "README.md", "config.yaml", ".github/workflows/ci.yml",
    "__pycache__/m.pyc", "node_modules/x.json", "build/lib.py", "venv/lib.py", "notes.txt",
    "src/__init__.py", "src/app/__init__.py", "src/app/core/__init__.py", "src/app/core/deep/__init__.py",
    "src/conftest.py", "tests/conftest.py", "tests/test_app.py", "testing/", "test",
    "api/__init__.py", "venv/pkg/__init__.py",
]


def test_project_structure_of_a_rich_project(project, sorted_keys):
    root = project(RICH_PROJECT)
    document = hooks.project_structure(str(root / "src" / "app" / "core" / "x.py"), None, None)
    assert document is None  # the file does not exist
    document = hooks.project_structure(str(root / "setup.py"), None, None)
    assert sorted_keys(document)
    assert document["root_path"] == str(root)
    assert document["structure"] == {
        "pyproject.toml": "file", "setup.py": "file", "conftest.py": "file", "config.yaml": "file",
        "notes.txt": "file",
        "src": {"__init__.py": "file", "conftest.py": "file",
                "app": {"__init__.py": "file", "core": None}},
        "tests": {"conftest.py": "file", "test_app.py": "file"},
        "testing": {},
        "api": {"__init__.py": "file"},
    }
    assert document["important_files"] == [
        "pyproject.toml", "setup.py", "conftest.py", "src/__init__.py", "src/conftest.py", "tests/conftest.py"]
    assert sorted(document["python_modules"]) == ["api", "src", "src.app", "src.app.core", "src.app.core.deep"]
    assert document["import_paths"] == ["src"]
    info = document["python_import_info"]
    assert sorted(info["package_roots"]) == sorted(document["python_modules"])
    assert info["main_package"] == "src" and info["import_style"] == "absolute"
    assert info["test_structure"] == {
        "test_directories": ["tests", "testing"], "has_conftest": True, "has_pytest_config": True}
    assert "dependencies" not in document


def test_package_walks_have_their_own_depths(project):
    root = project(["pyproject.toml", "main.py"] + [f"{path}/__init__.py" for path in ("a", "a/b", "a/b/c", "a/b/c/d",
                                                                                   "a/b/c/d/e", "a/b/c/d/e/f")])
    document = hooks.project_structure(str(root / "main.py"), None, None)
    assert sorted(document["python_modules"]) == ["a", "a.b", "a.b.c", "a.b.c.d"]
    assert document["python_import_info"]["package_roots"] == ["a", "a.b", "a.b.c", "a.b.c.d", "a.b.c.d.e"]


@pytest.mark.parametrize(
    "entries, import_paths, main_package",
    [
        (["main.py"], ["."], None),
        (["pyproject.toml", "pkg/m.py"], [], None),
        (["main.py", "app/", "lib/", "backend/__init__.py", "api/__init__.py"], ["lib", "app"], "backend"),
        (["main.py", "src/__init__.py", "app/__init__.py"], ["src", "app"], "app"),
    ],
)
def test_import_paths_and_main_package(project, entries, import_paths, main_package):
    root = project(entries + ["setup.cfg"])
    info = hooks.project_structure(str(root), None, None)
    assert info["import_paths"] == import_paths
    assert info["python_import_info"].get("main_package") == main_package


@pytest.mark.parametrize(
    "entries, conftest, pytest_config",
    [
        (["main.py"], False, False),
        (["main.py", "pytest.ini", "test/conftest.py"], True, True),
        (["main.py", "pyproject.toml", "docs/conftest.py"], False, True),
    ],
)
def test_test_structure_flags(project, entries, conftest, pytest_config):
    root = project(entries + ["setup.cfg"])
    structure = hooks.project_structure(str(root / "main.py"), None, None)["python_import_info"]["test_structure"]
    assert (structure["has_conftest"], structure["has_pytest_config"]) == (conftest, pytest_config)


@pytest.mark.parametrize(
    "content, filename, expected",
    [
        (None, None, None),
        ("flask==3", None, {"content": "flask==3"}),
        ("flask==3", "requirements.txt", {"content": "flask==3", "filename": "requirements.txt"}),
        (None, "requirements.txt", None),
    ],
)
def test_dependencies(project, content, filename, expected):
    root = project(["main.py", "setup.cfg"])
    assert hooks.project_structure(str(root / "main.py"), content, filename).get("dependencies") == expected


def test_walks_stay_bounded_on_a_link_back_up_and_many_entries(project):
    root = project(["pyproject.toml", "main.py", "pkg/__init__.py"] + [f"many/f{i}.py" for i in range(3000)])
    (root / "pkg" / "up").symlink_to(root)
    (root / "self").symlink_to(root / "self")  # a link to itself is no folder
    document = hooks.project_structure(str(root / "main.py"), None, None)
    assert document["python_import_info"]["package_roots"] == ["pkg", "pkg.up.pkg", "pkg.up.pkg.up.pkg"]
    assert sorted(document["python_modules"]) == ["pkg", "pkg.up.pkg"]
    assert len(document["structure"]["many"]) == 3000
    assert document["structure"]["pkg"]["up"]["pkg"] is None
    assert "self" not in document["structure"]


def test_names_without_utf8_form(project):
    root = project(["pyproject.toml", "main.py", b"sub/\xff.py", b"\xfepkg/__init__.py"])
    document = hooks.project_structure(str(root / "main.py"), None, None)
    assert document["structure"]["sub"] == {"unknown": "file"}
    assert document["structure"]["unknown"] == {"__init__.py": "file"}
    assert document["python_modules"] == [""]


def test_unreadable_folders_are_left_out(project, lock):
    root = project(["pyproject.toml", "main.py", "locked/x.py", "pkg/__init__.py", "locked_pkg/__init__.py"])
    lock(root / "locked")
    lock(root / "locked_pkg")
    document = hooks.project_structure(str(root / "main.py"), None, None)
    assert "locked" not in document["structure"] and "locked_pkg" not in document["structure"]
    assert document["python_modules"] == ["pkg"]
    assert hooks.looks_like_python_project(str(root / "locked")) is False


def test_unreadable_root_gives_no_structure(project, lock, elsewhere):
    root = project(["pyproject.toml", "main.py"])
    lock(root)
    assert hooks.find_project_root(str(root / "main.py")) is None
    assert hooks.project_structure(str(root / "main.py"), None, None) is None


@pytest.mark.parametrize(
    "path, is_test",
    [
        ("test_x.py", True),
        ("pkg/test_x.py", False),
        ("pkg/tests/x.py", True),
        ("pkg/test/x.py", True),
        ("pkg/x_test.py", True),
        ("pkg\\tests\\x.py", True),
        ("pkg\\test\\x.py", True),
        ("pkg/testing/x.py", False),
        ("/nowhere/tests/x.py", True),
    ],
)
def test_file_import_info_without_a_root(path, is_test):
    assert hooks.file_import_info(path) == {"is_test_file": is_test}


@pytest.mark.parametrize(
    "entries, file, package_path, prefix",
    [
        (["src/pkg/m.py"], "src/pkg/m.py", ["src", "pkg"], "pkg"),
        (["src/__init__.py", "src/pkg/m.py"], "src/pkg/m.py", ["src", "pkg"], "src.pkg"),
        (["pkg/sub/m.py"], "pkg/sub/m.py", ["pkg", "sub"], "pkg.sub"),
        (["main.py"], "main.py", [], ""),
        (["src/m.py"], "src/m.py", ["src"], ""),
        (["app/__init__.py", "tests/test_m.py"], "tests/test_m.py", ["tests"], "app"),
        (["tests/__init__.py", "docs/__init__.py", "mylib/__init__.py", "tests/test_m.py"], "tests/test_m.py",
         ["tests"], "mylib"),
        (["tests/__init__.py", "loose/", "tests/test_m.py"], "tests/test_m.py", ["tests"], ""),
        ([b"\xff/m.py"], b"\xff/m.py", [], ""),
    ],
)
def test_file_import_info_in_a_project(project, sorted_keys, entries, file, package_path, prefix):
    root = project(entries + ["pyproject.toml", "setup.py"])
    document = hooks.file_import_info(os.path.join(os.fsencode(root), os.fsencode(file)))
    assert sorted_keys(document)
    assert document["project_root"] == str(root)
    assert document["file_package_path"] == package_path
    assert document["suggested_import_prefix"] == prefix


def test_file_import_info_of_a_relative_path(project, monkeypatch):
    root = project(["pyproject.toml", "main.py", "pkg/m.py"])
    monkeypatch.chdir(root)
    assert hooks.file_import_info("pkg/m.py") == {"is_test_file": False, "project_root": str(root)}
