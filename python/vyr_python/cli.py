"""Dependency facts of the project in the current working directory.

The three functions take no arguments, read the first dependency declaration found in the
current directory (requirements.txt, pyproject.toml, setup.cfg, Pipfile, in that order) and
never raise: a missing or broken declaration gives None, [] or "unknown".
"""

from __future__ import annotations

import configparser
import tomllib
from pathlib import Path
from typing import Any, Iterable, Iterator

from packaging.requirements import InvalidRequirement, Requirement
from packaging.utils import canonicalize_name

DECLARATION_FILES = ("requirements.txt", "pyproject.toml", "setup.cfg", "Pipfile")

# Distribution names (canonical form) of database drivers and ORMs, and what each stands for.
DATABASE_PACKAGES = {
    "psycopg2": "postgresql",
    "psycopg2-binary": "postgresql",
    "psycopg": "postgresql",
    "psycopg-binary": "postgresql",
    "asyncpg": "postgresql",
    "pg8000": "postgresql",
    "pymysql": "mysql",
    "mysqlclient": "mysql",
    "aiomysql": "mysql",
    "mysql-connector-python": "mysql",
    "pymongo": "mongodb",
    "motor": "mongodb",
    "mongoengine": "mongodb",
    "redis": "redis",
    "aioredis": "redis",
    "aiosqlite": "sqlite",
    "sqlalchemy": "sqlalchemy",
    "peewee": "peewee",
    "tortoise-orm": "tortoise-orm",
    "django": "django",
    "elasticsearch": "elasticsearch",
    "cassandra-driver": "cassandra",
}

# Web frameworks, in the order in which the first one required wins.
FRAMEWORKS = ("fastapi", "flask", "django", "sanic", "tornado", "pyramid", "starlette")


def _declaration() -> tuple[str, str] | None:
    """(file name, text) of the first readable declaration in the current directory."""
    for name in DECLARATION_FILES:
        try:
            return name, Path(name).read_text(encoding="utf-8", errors="replace")
        except OSError:
            continue
    return None


def _names(requirements: Iterable[Any]) -> Iterator[str]:
    """Canonical names of the requirement strings among `requirements`; the rest is skipped."""
    for text in requirements:
        if not isinstance(text, str):
            continue
        try:
            yield canonicalize_name(Requirement(text).name)
        except InvalidRequirement:
            continue


def _requirements_txt(text: str) -> Iterator[str]:
    logical_lines = text.replace("\\\r\n", "").replace("\\\n", "").splitlines()
    for line in logical_lines:
        line = line.split(" #", 1)[0].strip()
        if line and not line.startswith(("#", "-")):
            yield from _names([line])


def _table(document: Any, *path: str) -> dict:
    for key in path:
        document = document.get(key) if isinstance(document, dict) else None
    return document if isinstance(document, dict) else {}


def _pyproject_toml(text: str) -> Iterator[str]:
    document = tomllib.loads(text)
    project = _table(document, "project")
    yield from _names(project.get("dependencies") or [])
    for extra in _table(project, "optional-dependencies").values():
        yield from _names(extra if isinstance(extra, list) else [])
    for group in _table(document, "dependency-groups").values():
        yield from _names(group if isinstance(group, list) else [])
    poetry = _table(document, "tool", "poetry")
    tables = [_table(poetry, "dependencies"), _table(poetry, "dev-dependencies")]
    tables += [_table(group, "dependencies") for group in _table(poetry, "group").values()]
    for table in tables:
        yield from (canonicalize_name(name) for name in table if name != "python")


def _setup_cfg(text: str) -> Iterator[str]:
    parser = configparser.ConfigParser(interpolation=None)
    parser.read_string(text)
    values = [parser.get("options", "install_requires", fallback="")]
    if parser.has_section("options.extras_require"):
        values += [value for _, value in parser.items("options.extras_require")]
    for value in values:
        yield from _names(line.strip() for line in value.splitlines() if line.strip())


def _pipfile(text: str) -> Iterator[str]:
    document = tomllib.loads(text)
    for section in ("packages", "dev-packages"):
        yield from (canonicalize_name(name) for name in _table(document, section))


READERS = {
    "requirements.txt": _requirements_txt,
    "pyproject.toml": _pyproject_toml,
    "setup.cfg": _setup_cfg,
    "Pipfile": _pipfile,
}


def _required_names() -> list[str]:
    """Canonical names the declaration requires, in its order; [] when it cannot be read."""
    found = _declaration()
    if found is None:
        return []
    name, text = found
    try:
        return list(READERS[name](text))
    except (tomllib.TOMLDecodeError, configparser.Error, ValueError):
        return []


def get_dependency_content() -> str | None:
    """The text of the first dependency declaration in the current directory, or None."""
    found = _declaration()
    return None if found is None else found[1]


def detect_databases() -> list[str]:
    """The databases and ORMs the declaration requires, sorted, each once."""
    return sorted({DATABASE_PACKAGES[name] for name in _required_names() if name in DATABASE_PACKAGES})


def detect_framework() -> str:
    """The first of FRAMEWORKS that the declaration requires, or "unknown"."""
    required = set(_required_names())
    return next((framework for framework in FRAMEWORKS if framework in required), "unknown")
