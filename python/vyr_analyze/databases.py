"""What the command line's SQLite databases (the cache, the journal) share."""

from __future__ import annotations

import sqlite3
import time
from collections.abc import Callable
from typing import TypeVar

T = TypeVar("T")


def when_free(step: Callable[[], T], seconds: float) -> T:
    """step() again and again while the database is locked, for at most `seconds`: SQLite does
    not wait by itself while another process switches a new database to WAL."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return step()
        except sqlite3.OperationalError as exc:
            if "locked" not in str(exc) and "busy" not in str(exc) or time.monotonic() > deadline:
                raise
            time.sleep(0.01)
