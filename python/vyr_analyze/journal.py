"""The journal of job submissions: one SQLite database that survives any end of a run.

Every target a `submit` run meets has one row, keyed by the file's absolute path, the method
and the service URL: the SHA-256 of the file's bytes, its state ("pending", "in flight",
"submitted", "failed"), the job id or the last error, the attempts and the times. A run claims a
target in a transaction of its own before it sends it (state "in flight", with the run as its
owner), and commits each outcome as it arrives, so a run that is killed, even with SIGKILL,
loses nothing it learnt: the next run skips what was submitted for the same file content and
URL, and sends the rest again. A target left "in flight" by a run that is gone is sent again (the
service may then get it twice: the run may have died after the service took the job and before
the answer was written down). Two runs on one journal never claim one target at once: a target
in flight with a live owner is left to that owner.

The database is in WAL mode, so readers never wait for the writer, and a writer waits up to
`BUSY_SECONDS` for another. Each thread has its own connection.
"""

from __future__ import annotations

import hashlib
import os
import socket
import sqlite3
import threading
import time
from dataclasses import dataclass
from enum import Enum

from vyr_analyze.databases import when_free

SCHEMA_VERSION = 1
BUSY_SECONDS = 60.0
FOREIGN_OWNER_SECONDS = 3600.0  # a claim by a run on another host counts as live this long

PENDING, IN_FLIGHT, SUBMITTED, FAILED = "pending", "in flight", "submitted", "failed"

_SCHEMA = """
CREATE TABLE IF NOT EXISTS targets (
    path TEXT NOT NULL,
    method TEXT NOT NULL,
    url TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('pending', 'in flight', 'submitted', 'failed')),
    job_id TEXT,
    error TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    owner TEXT,
    created REAL NOT NULL,
    updated REAL NOT NULL,
    PRIMARY KEY (path, method, url)
);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
"""


class JournalError(RuntimeError):
    """The journal cannot be opened or is not a journal of this schema."""


class Decision(Enum):
    SEND = "send"
    ALREADY_SUBMITTED = "already submitted"
    BUSY = "in flight in another run"


@dataclass(frozen=True)
class Claim:
    decision: Decision
    job_id: str | None = None


def file_digest(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _process_start(pid: int) -> str | None:
    """The start time of a process in clock ticks since boot (Linux), which tells a process
    from a later one that got the same number; None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as handle:
            fields = handle.read().rsplit(b")", 1)[1].split()
        return fields[19].decode()
    except (OSError, IndexError):
        return None


def this_run() -> str:
    return f"{socket.gethostname()}|{os.getpid()}|{_process_start(os.getpid()) or 0}"


def owner_is_live(owner: str | None, updated: float, now: float) -> bool:
    if not owner:
        return False
    host, _, rest = owner.partition("|")
    pid_text, _, start = rest.partition("|")
    if host != socket.gethostname():
        return now - updated < FOREIGN_OWNER_SECONDS
    try:
        pid = int(pid_text)
    except ValueError:
        return False
    return _process_start(pid) == start


class Journal:
    def __init__(self, path: str) -> None:
        self.path = path
        self.owner = this_run()
        self.started = time.time()
        self._local = threading.local()
        try:
            self._transaction(self._check_schema)
        except sqlite3.DatabaseError as exc:
            raise JournalError(f"{path} cannot be used as a journal: {exc}") from None

    def _check_schema(self, connection: sqlite3.Connection) -> None:
        for statement in filter(str.strip, _SCHEMA.split(";")):
            connection.execute(statement)
        row = connection.execute("SELECT value FROM meta WHERE key = 'schema'").fetchone()
        if row is None:
            connection.execute("INSERT INTO meta VALUES ('schema', ?)", (str(SCHEMA_VERSION),))
        elif row[0] != str(SCHEMA_VERSION):
            raise JournalError(f"{self.path} is a journal of another version (schema {row[0]})")

    def _connection(self) -> sqlite3.Connection:
        connection = getattr(self._local, "connection", None)
        if connection is None:
            try:
                connection = sqlite3.connect(self.path, timeout=BUSY_SECONDS, isolation_level=None)
                # Switching a new database to WAL takes an exclusive lock, for which SQLite does
                # not wait when another process is switching it at the same moment.
                when_free(lambda: connection.execute("PRAGMA journal_mode=WAL"), BUSY_SECONDS)
                connection.execute("PRAGMA synchronous=NORMAL")  # WAL: a commit survives a killed process
            except sqlite3.DatabaseError as exc:
                raise JournalError(f"{self.path} cannot be used as a journal: {exc}") from None
            self._local.connection = connection
        return connection

    def close(self) -> None:
        """Closes this thread's connection."""
        connection = getattr(self._local, "connection", None)
        if connection is not None:
            connection.close()
            self._local.connection = None

    def _transaction(self, statements) -> object:
        connection = self._connection()
        when_free(lambda: connection.execute("BEGIN IMMEDIATE"), BUSY_SECONDS)
        try:
            result = statements(connection)
        except BaseException:
            connection.execute("ROLLBACK")
            raise
        connection.execute("COMMIT")
        return result

    def register(self, entries: list[tuple[str, str, str, str]]) -> None:
        """Rows in state "pending" for (path, method, url, sha256) entries the journal has not
        seen yet, so that a run's whole work is on record before the first job goes out."""
        now = time.time()

        def insert(connection: sqlite3.Connection) -> None:
            connection.executemany(
                "INSERT INTO targets (path, method, url, sha256, state, created, updated) VALUES (?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (path, method, url) DO NOTHING",
                [(*entry, PENDING, now, now) for entry in entries])

        self._transaction(insert)

    def claim(self, path: str, method: str, url: str, sha256: str, force: bool = False) -> Claim:
        """Decides, in one transaction, whether this run sends the target, and if so marks it in
        flight with this run as its owner (the first attempt counted)."""

        def decide(connection: sqlite3.Connection) -> Claim:
            now = time.time()
            row = connection.execute(
                "SELECT sha256, state, job_id, owner, updated FROM targets WHERE path = ? AND method = ? AND url = ?",
                (path, method, url)).fetchone()
            if row is not None:
                digest, state, job_id, owner, updated = row
                if state == SUBMITTED and digest == sha256 and (not force or updated >= self.started):
                    return Claim(Decision.ALREADY_SUBMITTED, job_id)
                if state == IN_FLIGHT and owner != self.owner and owner_is_live(owner, updated, now):
                    return Claim(Decision.BUSY)
            connection.execute(
                "INSERT INTO targets (path, method, url, sha256, state, attempts, owner, created, updated) "
                "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?) ON CONFLICT (path, method, url) DO UPDATE SET "
                "sha256 = excluded.sha256, state = excluded.state, job_id = NULL, error = NULL, "
                "attempts = CASE WHEN targets.sha256 = excluded.sha256 AND targets.state != 'pending' "
                "THEN targets.attempts + 1 ELSE 1 END, "
                "owner = excluded.owner, updated = excluded.updated",
                (path, method, url, sha256, IN_FLIGHT, self.owner, now, now))
            return Claim(Decision.SEND)

        return self._transaction(decide)  # type: ignore[return-value]

    def attempt(self, path: str, method: str, url: str) -> None:
        """One more attempt at a claimed target."""
        self._transaction(lambda connection: connection.execute(
            "UPDATE targets SET attempts = attempts + 1, updated = ? WHERE path = ? AND method = ? AND url = ?",
            (time.time(), path, method, url)))

    def finish(self, path: str, method: str, url: str, job_id: str | None = None, error: str | None = None) -> None:
        """The outcome of a claimed target: submitted with its job id, or failed with the error."""
        state = SUBMITTED if job_id is not None else FAILED
        self._transaction(lambda connection: connection.execute(
            "UPDATE targets SET state = ?, job_id = ?, error = ?, owner = NULL, updated = ? "
            "WHERE path = ? AND method = ? AND url = ?", (state, job_id, error, time.time(), path, method, url)))

    def rows(self) -> list[dict[str, object]]:
        """Every row, for reports and tests."""
        connection = self._connection()
        cursor = connection.execute("SELECT * FROM targets ORDER BY path, method, url")
        names = [column[0] for column in cursor.description]
        return [dict(zip(names, row)) for row in cursor.fetchall()]
