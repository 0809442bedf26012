"""vyr_python.cli: the dependency facts of the project in the current directory."""

from __future__ import annotations

import textwrap

import pytest

from vyr_python import cli

PYPROJECT = """
[project]
name = "svc"
dependencies = ["FastAPI>=0.100", "asyncpg", "Tortoise_ORM[accel]; python_version >= '3.8'"]
[project.optional-dependencies]
admin = ["django>=4"]
"""
POETRY = """
[tool.poetry.dependencies]
python = "^3.11"
Django = "^4.2"
[tool.poetry.group.dev.dependencies]
pymongo = "*"
"""
SETUP_CFG = """
[metadata]
name = svc
[options]
install_requires =
    sanic>=23
    motor
[options.extras_require]
search = elasticsearch>=8
"""
PIPFILE = """
[packages]
tornado = "*"
cassandra-driver = "*"
[dev-packages]
PyMySQL = "*"
"""


@pytest.mark.parametrize(
    "files, databases, framework",
    [
        ({}, [], "unknown"),
        ({"requirements.txt": "Flask>=2  # web\npsycopg2-binary==2.9 ; python_version > '3'\n# a comment\n"
                              "-r other.txt\n-e .\nSQLAlchemy[asyncio]\nredis\nredis>=4\naioredis \\\n  >=2\n"},
         ["postgresql", "redis", "sqlalchemy"], "flask"),
        ({"requirements.txt": "starlette\nflask-cors\nnot a requirement!\n"}, [], "starlette"),
        ({"pyproject.toml": PYPROJECT}, ["django", "postgresql", "tortoise-orm"], "fastapi"),
        ({"pyproject.toml": POETRY}, ["django", "mongodb"], "django"),
        ({"pyproject.toml": '[dependency-groups]\ntest = ["peewee", {include-group = "x"}]\n'}, ["peewee"], "unknown"),
        ({"setup.cfg": SETUP_CFG}, ["elasticsearch", "mongodb"], "sanic"),
        ({"Pipfile": PIPFILE}, ["cassandra", "mysql"], "tornado"),
        ({"requirements.txt": "pyramid\n", "pyproject.toml": PYPROJECT}, [], "pyramid"),
        ({"pyproject.toml": "[project\ndependencies = ["}, [], "unknown"),
        ({"setup.cfg": "install_requires = flask\n"}, [], "unknown"),
        ({"Pipfile": "packages = 1\n"}, [], "unknown"),
    ],
)
def test_the_first_declaration_gives_the_facts(tmp_path, monkeypatch, files, databases, framework):
    for name, text in files.items():
        (tmp_path / name).write_text(textwrap.dedent(text), encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    first = next((name for name in cli.DECLARATION_FILES if name in files), None)
    assert cli.get_dependency_content() == (files[first] if first else None)
    assert cli.detect_databases() == databases
    assert cli.detect_framework() == framework


def test_an_unreadable_declaration_gives_way_to_the_next(tmp_path, monkeypatch):
    (tmp_path / "requirements.txt").mkdir()
    (tmp_path / "Pipfile").write_text(PIPFILE, encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    assert cli.get_dependency_content() == PIPFILE
    assert cli.detect_framework() == "tornado"


def test_undecodable_bytes_are_replaced_not_raised(tmp_path, monkeypatch):
    (tmp_path / "requirements.txt").write_bytes(b"redis\n\xff\xfe\n")
    monkeypatch.chdir(tmp_path)
    assert cli.get_dependency_content() == "redis\n\ufffd\ufffd\n"
    assert cli.detect_databases() == ["redis"]
