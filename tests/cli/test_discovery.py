"""Which files a walk finds: ignore files at every level, the repository above, links, errors."""

from __future__ import annotations

import os

import pytest

from vyr_analyze import discovery
from vyr_analyze.discovery import find_python_files


def make_tree(root, files):
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)


def found(root, start=".", excludes=()):
    result = find_python_files([str(root / start)], excludes)
    return [os.path.relpath(path, root / start).replace(os.sep, "/") for path in result.files]


@pytest.mark.parametrize(("files", "expected"), [
    # A deeper ignore file takes precedence, in both directions.
    ({".gitignore": "*.py\n", "a.py": "", "sub/.gitignore": "!keep.py\n", "sub/keep.py": "", "sub/other.py": ""},
     ["sub/keep.py"]),
    ({".gitignore": "!*.py\n", "a.py": "", "sub/.gitignore": "a.py\n", "sub/a.py": "", "sub/b.py": ""},
     ["a.py", "sub/b.py"]),
    # Anchored patterns are read relative to their own folder; a folder pattern prunes the folder.
    ({"pkg/.gitignore": "/gen.py\nout/\n", "pkg/gen.py": "", "pkg/deep/gen.py": "", "pkg/out/x.py": ""},
     ["pkg/deep/gen.py"]),
    # A file inside an ignored folder cannot be taken back.
    ({".gitignore": "skip/\n!skip/x.py\n", "skip/x.py": "", "y.py": ""}, ["y.py"]),
    # Hidden files are walked, hidden folders are not; a virtual environment is known by its marker.
    ({".setup.py": "", ".tox/t.py": "", "env/pyvenv.cfg": "", "env/e.py": "", "envelope/e.py": ""},
     [".setup.py", "envelope/e.py"]),
])
def test_ignore_files_and_skipped_folders(tmp_path, files, expected):
    make_tree(tmp_path, files)
    assert found(tmp_path) == expected


def test_the_ignore_files_of_the_enclosing_repository_apply(tmp_path):
    make_tree(tmp_path, {".gitignore": "src/generated/\n*_old.py\n", "src/a.py": "", "src/a_old.py": "",
                         "src/generated/g.py": "", "src/.gitignore": "!b_old.py\n", "src/b_old.py": ""})
    (tmp_path / ".git").mkdir()
    assert found(tmp_path, "src") == ["a.py", "b_old.py"]


def test_a_folder_the_repository_ignores_is_walked_when_named(tmp_path):
    make_tree(tmp_path, {".gitignore": "vendor/\n", "vendor/lib/v.py": ""})
    (tmp_path / ".git").mkdir()
    assert found(tmp_path, "vendor") == ["lib/v.py"]
    assert found(tmp_path) == []


def test_excludes_are_gitignore_patterns_relative_to_the_walked_folder(tmp_path):
    make_tree(tmp_path, {"a.py": "", "tests/t.py": "", "pkg/tests/u.py": "", "pkg/m_pb2.py": "", "pkg/m.py": ""})
    assert found(tmp_path, excludes=["/tests/", "*_pb2.py"]) == ["a.py", "pkg/m.py", "pkg/tests/u.py"]


def test_links_are_followed_and_each_folder_walked_once(tmp_path):
    make_tree(tmp_path, {"real/a.py": "", "other/b.py": ""})
    (tmp_path / "real" / "up").symlink_to(tmp_path, target_is_directory=True)
    (tmp_path / "real" / "self").symlink_to(tmp_path / "real", target_is_directory=True)
    (tmp_path / "link.py").symlink_to(tmp_path / "other" / "b.py")
    (tmp_path / "dangling.py").symlink_to(tmp_path / "nowhere.py")
    paths = found(tmp_path)
    assert sorted({path.rsplit("/", 1)[-1] for path in paths}) == ["a.py", "b.py", "link.py"]
    assert len(paths) == 3


def test_named_files_are_taken_as_given_sorted_and_once(tmp_path):
    make_tree(tmp_path, {"pkg/a.py": "", "script": ""})
    named = [str(tmp_path / "script"), str(tmp_path / "pkg"), str(tmp_path / "pkg" / "a.py"), "missing.py"]
    assert find_python_files(named).files == sorted(["missing.py", str(tmp_path / "pkg" / "a.py"),
                                                     str(tmp_path / "script")])


def test_a_folder_that_cannot_be_read_is_reported_and_the_walk_goes_on(tmp_path, monkeypatch):
    make_tree(tmp_path, {"locked/a.py": "", "open/b.py": ""})
    listing = os.scandir

    def scandir(path):
        if os.path.basename(path) == "locked":
            raise PermissionError(13, "Permission denied", path)
        return listing(path)

    monkeypatch.setattr(discovery.os, "scandir", scandir)
    result = find_python_files([str(tmp_path)])
    assert result.files == [str(tmp_path / "open" / "b.py")]
    assert result.problems == [f"cannot read folder {tmp_path / 'locked'}: Permission denied"]


@pytest.mark.parametrize(("default_excludes", "expected_files", "expected_skipped"), [
    (True, ["top.py"],
     {"default names": 1, "hidden": 1, "virtual environments": 1, ".gitignore": 1, "--exclude": 1}),
    # The default names are walked; what lies below an excluded folder is never reached or counted.
    (False, ["build/a.py", "build/dist/d.py", "top.py"],
     {"hidden": 1, "virtual environments": 1, ".gitignore": 1, "--exclude": 1}),
])
def test_folders_left_out_are_counted_by_rule(tmp_path, default_excludes, expected_files, expected_skipped):
    make_tree(tmp_path, {"top.py": "", "build/a.py": "", "build/dist/d.py": "", ".cache/h.py": "",
                         "env/pyvenv.cfg": "", "env/e.py": "", ".gitignore": "out/\n", "out/o.py": "",
                         "src/dist/s.py": "", "src/m.py": ""})
    result = find_python_files([str(tmp_path)], ["/src/"], default_excludes)
    assert [os.path.relpath(path, tmp_path) for path in result.files] == expected_files
    assert dict(result.skipped) == expected_skipped
