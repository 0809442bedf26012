"""The cache of records: a run over a whole tree analyses only the files that changed since an
earlier run, and writes for every other file the very bytes its analysis would write.

An entry is keyed by everything a record depends on: the SHA-256 of the file's bytes, the path
text as the record spells it, and the build, which covers the module (its version and the
SHA-256 of its extension file, so a rebuilt module never serves the documents of another), the
interpreter (its full version: the syntax tree differs between versions), orjson's version and
the code that turns a document into its record and its summary counts. Its value is the record's
JSON Lines bytes and those counts, compressed with zstandard: a frame with a checksum, which also
holds the entry's key, so that a damaged or misplaced value is never served.

Reading and hashing every file again would add about a sixth to a run served from the cache (the
standard library), so a file whose stat (device, inode, size, mtime and ctime in nanoseconds) is
the one recorded when its bytes were last hashed is taken to hold those bytes. Any write, and any change
of the mtime, moves the ctime, which no program can set, so a file rewritten with its mtime put
back is hashed again. A stat is recorded only when the file had not changed for SETTLED_NS
before it was read: timestamps move in ticks, and a file written again within the tick in which
it was read would show the same stat with other bytes.

An entry is kept only when its document is known to be that of the bytes hashed. A file of
UTF-8 text is analysed from the text of those very bytes (`analyze_python_code`, which is what
`analyze_python_file` does after reading and decoding the file), so it is read once. A file in
another encoding is analysed from its path, and kept when the document's `original_code` is
the text of the bytes hashed (the file may have changed between the two reads). Documents that
depend on more than the bytes (a file that cannot be read, an analysis that failed for want of
memory or stack) are not kept.

The cache is one SQLite database in WAL mode, which the command's process and its workers read
and write at once, each with its own connection. Whatever goes wrong with it (a damaged or
foreign file, a lock held too long, a read-only folder, a full disk) turns the cache off for the
rest of the run with one warning, and the file at hand is analysed. Past a size bound, the
entries least recently used are dropped: those of a build no longer run go first.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import sqlite3
import stat
import struct
import sys
import time
import urllib.parse
from collections.abc import Callable, Sequence
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Any

import orjson
import zstandard

from vyr_analyze.databases import when_free
from vyr_analyze.summary import Tally

DATABASE_NAME = "cache.sqlite"
APPLICATION_ID = 0x76797263  # "vyrc" in the database header: a file of this cache
SCHEMA_VERSION = 1
BUSY_SECONDS = 5.0  # a lock held longer than this by another process turns the cache off
SETTLED_NS = 2_000_000_000  # a stat vouches for bytes only when the file had not changed this long
COMPRESSION_LEVEL = 1  # zstandard; measured on the standard library: 0.11 of the JSON Lines
PAGE_SIZE = 16384  # measured on the standard library: half the time of 4 KiB pages to write, 9 % larger
FLUSH_ENTRIES = 64  # a process writes what it learnt in transactions of this many entries
FLUSH_BYTES = 8 << 20  # or of this many compressed bytes, whichever comes first
EVICT_TO = 0.8  # past the size bound, entries go until the cache holds this share of it

# The modules that turn a document into its record and its summary counts: a change in them
# changes the records, so they are part of the build.
RECORD_WRITERS = ("output.py", "summary.py")
FORMAT = "records 1"  # the layout of a value; a new layout makes a new build

# Documents whose parse failed for a reason that depends only on the source text.
DETERMINISTIC_PARSE_ERRORS = ("Parse error: SyntaxError: ", "Parse error: IndentationError: ",
                              "Parse error: TabError: ", "Parse error: ValueError: ")
NOT_UTF8 = {"error": "Failed to read file: stream did not contain valid UTF-8", "success": False}
UTF8_BOM = b"\xef\xbb\xbf"

_SCHEMA = (
    """CREATE TABLE entries (
        id INTEGER PRIMARY KEY,
        digest BLOB NOT NULL,  -- SHA-256 of the file's bytes
        path BLOB NOT NULL,    -- the path as the record spells it, in UTF-8 (surrogates kept)
        build TEXT NOT NULL,
        size INTEGER NOT NULL,  -- bytes of the compressed value
        used INTEGER NOT NULL,  -- the number of the last run that wrote or served it
        UNIQUE (digest, path, build))""",
    "CREATE INDEX entries_by_use ON entries (used, id)",
    # Values apart from their keys: marking an entry used rewrites a small row only.
    "CREATE TABLE blobs (id INTEGER PRIMARY KEY, value BLOB NOT NULL)",
    "CREATE TRIGGER entry_dropped AFTER DELETE ON entries BEGIN DELETE FROM blobs WHERE id = old.id; END",
    """CREATE TABLE files (
        path BLOB PRIMARY KEY,  -- absolute, in UTF-8 (surrogates kept)
        stat BLOB NOT NULL,     -- device, inode, size, mtime_ns, ctime_ns when its bytes were read
        digest BLOB NOT NULL)""",
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
)

_STAT = struct.Struct("<QQQqq")


class Damaged(Exception):
    """A value that does not decompress to an entry of the key it was found under."""


class Unusable(Exception):
    """A database that is not a cache of this schema."""


# What makes the cache unusable for the rest of a run.
FAULTS = (sqlite3.Error, zstandard.ZstdError, Damaged, Unusable, OSError)


def default_directory() -> str:
    import platformdirs  # only when the cache is used

    return platformdirs.user_cache_dir("vyr-analyze", appauthor=False)


def database_path(directory: str) -> str:
    return os.path.join(directory, DATABASE_NAME)


def _file_digest(path: str) -> bytes:
    with open(path, "rb") as handle:
        return hashlib.file_digest(handle, "sha256").digest()


def build_id() -> str:
    """What, besides a file's bytes and path, its record depends on, as one hex digest."""
    import vyr_utils

    parts = [
        FORMAT.encode(),
        str(getattr(vyr_utils, "__version__", "")).encode(),
        _file_digest(vyr_utils.__file__),
        sys.version.encode(),
        sys.implementation.cache_tag.encode(),
        orjson.__version__.encode(),
        *(_file_digest(str(Path(__file__).with_name(name))) for name in RECORD_WRITERS),
    ]
    digest = hashlib.sha256()
    for part in parts:
        digest.update(len(part).to_bytes(8, "little") + part)
    return digest.hexdigest()[:32]


def _text_bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogatepass")


def _signature(status: os.stat_result) -> bytes:
    return _STAT.pack(status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)


def _settled(status: os.stat_result, read_at: int) -> bool:
    return max(status.st_mtime_ns, status.st_ctime_ns) < read_at - SETTLED_NS


def _stat_signature(path: str) -> bytes | None:
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    return _signature(status) if stat.S_ISREG(status.st_mode) else None


def _read(path: str) -> tuple[bytes, os.stat_result, int] | None:
    """A regular file's bytes, its stat before they were read and the time it was taken; None
    when it cannot be read (the analysis then says why). Opened without blocking, so that a FIFO
    put in the file's place is not waited on."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except (OSError, ValueError):
        return None
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            return None
        read_at = time.time_ns()
        blocks = [os.read(descriptor, status.st_size + 1)]  # all of it in one read, as a rule
        while blocks[-1]:
            blocks.append(os.read(descriptor, 1 << 20))
        return blocks[0] if len(blocks) == 2 else b"".join(blocks), status, read_at
    except OSError:
        return None
    finally:
        os.close(descriptor)


_COOKIE_NAME = re.compile(rb"coding[:=][ \t]*([-\w.]+)")


def _cookie_texts(content: bytes) -> list[str] | None:
    """The texts of content in every encoding its first two lines name after "coding:" or
    "coding=" (the analysis takes one of these, declared in a comment, if any decodes); None
    when a codec fails otherwise than by not decoding, which leaves the analysis's outcome open."""
    texts = []
    for line in content.split(b"\n", 2)[:2]:
        for name in _COOKIE_NAME.findall(line):
            try:
                texts.append(content.decode(name.decode("ascii", "replace")))
            except (LookupError, ValueError, TypeError):
                continue
            except Exception:  # noqa: BLE001 - any codec may be named
                return None
    return texts


def utf8_text(content: bytes) -> str | None:
    """The text of a file's bytes as the analysis decodes them first: UTF-8, after a byte order
    mark if there is one; None when they are not UTF-8."""
    try:
        return content.removeprefix(UTF8_BOM).decode("utf-8")
    except UnicodeDecodeError:
        return None


def depends_on_text_only(document: Any) -> bool:
    """Whether a document analysed from a source text is the same whenever that text is
    analysed: a module document, or a parse failure for a reason in the text itself."""
    if not isinstance(document, dict) or not isinstance(document.get("metadata"), dict):
        return False
    error = document.get("error")
    return document.get("success") is True or (isinstance(error, str) and error.startswith(DETERMINISTIC_PARSE_ERRORS))


def is_document_of(document: Any, content: bytes) -> bool:
    """Whether a document that the analysis made from a file's path is, whenever analysed, the
    document of a file holding content: its source text is content decoded as the analysis
    decodes it, or content is a file the analysis cannot decode in any case."""
    if depends_on_text_only(document):
        code = document["metadata"].get("original_code")
        text = utf8_text(content)
        if text is not None:
            return code == text
        texts = _cookie_texts(content.removeprefix(UTF8_BOM))
        return texts is not None and code in texts
    if document == NOT_UTF8 and utf8_text(content) is None:
        return _cookie_texts(content.removeprefix(UTF8_BOM)) == []
    return False


@dataclass(frozen=True)
class Settings:
    """Where the cache is and what this run looks it up by; handed to the workers as text."""

    database: str
    build: str
    run: int  # this run's number, the clock of the least-recently-used order

    def text(self) -> str:
        return json.dumps(asdict(self))

    @classmethod
    def from_text(cls, text: str) -> Settings:
        return cls(**json.loads(text))


def _connect(database: str, create: bool = False) -> sqlite3.Connection:
    mode = "rwc" if create else "rw"
    uri = f"file:{urllib.parse.quote(database)}?mode={mode}"
    connection = sqlite3.connect(uri, uri=True, timeout=BUSY_SECONDS, isolation_level=None)
    try:
        connection.execute("PRAGMA synchronous = NORMAL")  # WAL: a commit survives a killed process
        connection.execute("PRAGMA journal_size_limit = 16777216")
    except BaseException:
        connection.close()
        raise
    return connection


class _Transaction:
    def __init__(self, connection: sqlite3.Connection) -> None:
        self.connection = connection

    def __enter__(self) -> sqlite3.Connection:
        self.connection.execute("BEGIN IMMEDIATE")
        return self.connection

    def __exit__(self, kind: Any, *rest: Any) -> None:
        if kind is None:
            self.connection.execute("COMMIT")
            return
        try:
            self.connection.execute("ROLLBACK")
        except sqlite3.Error:
            pass  # the transaction ended with the error


def _pragma(connection: sqlite3.Connection, name: str) -> Any:
    return connection.execute(f"PRAGMA {name}").fetchone()[0]


def _prepare(connection: sqlite3.Connection) -> None:
    """A new database gets the schema; an existing one must be a cache of this schema."""
    identity = (_pragma(connection, "application_id"), _pragma(connection, "user_version"))
    if identity == (APPLICATION_ID, SCHEMA_VERSION):
        return
    if identity != (0, 0) or connection.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]:
        raise Unusable("it is not a cache of this version of vyr-analyze")
    # Before the first table: pages that hold most values whole (fewer pages to write), and
    # space given back when entries are dropped.
    connection.execute(f"PRAGMA page_size = {PAGE_SIZE}")
    connection.execute("PRAGMA auto_vacuum = INCREMENTAL")
    if str(when_free(lambda: _pragma(connection, "journal_mode = WAL"), BUSY_SECONDS)).lower() != "wal":
        raise Unusable("it cannot be switched to WAL mode")
    with _Transaction(connection):
        if _pragma(connection, "user_version") == 0:  # another run may have made it meanwhile
            for statement in _SCHEMA:
                connection.execute(statement)
            connection.execute(f"PRAGMA application_id = {APPLICATION_ID}")
            connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
    if _pragma(connection, "application_id") != APPLICATION_ID:
        raise Unusable("it is not a cache of this version of vyr-analyze")


def trouble(database: str, exc: BaseException) -> str:
    """The warning that turns the cache off."""
    reason = str(exc) or type(exc).__name__
    return (f"the cache {database} cannot be used ({reason}); analysing without it "
            f"(vyr-analyze cache clear starts it anew)")


def open_for_run(directory: str, warn: Callable[[str], None]) -> Settings | None:
    """The cache of a run, made when there is none, and this run's number; None, with a
    warning, when it cannot be used. No connection stays open: worker processes made after
    this open their own."""
    database = database_path(directory)
    try:
        os.makedirs(directory, exist_ok=True)
        connection = _connect(database, create=True)
        try:
            _prepare(connection)
            with _Transaction(connection):  # also shows that it can be written
                run = connection.execute(
                    "INSERT INTO meta VALUES ('runs', '1') ON CONFLICT (key) DO UPDATE SET "
                    "value = CAST(value AS INTEGER) + 1 RETURNING CAST(value AS INTEGER)").fetchall()[0][0]
        finally:
            connection.close()
        return Settings(database, build_id(), int(run))
    except FAULTS as exc:
        warn(trouble(database, exc))
        return None


class Probe:
    """What a look-up found out about one file: the key of its record, the bytes hashed for
    it (when they were read), the stat to record for them, and the record, if cached. After a
    miss, `text` is the source text to analyse (None: analyse the file by its path)."""

    __slots__ = ("path", "key_path", "where", "digest", "content", "signature", "hit", "text")

    def __init__(self, path: str, where: bytes) -> None:
        self.path = path
        self.key_path = _text_bytes(path)
        self.where = where
        self.digest = b""
        self.content: bytes | None = None
        self.signature: bytes | None = None
        self.hit: tuple[bytes, Tally] | None = None
        self.text: str | None = None

    def read(self) -> bool:
        found = _read(self.path)
        if found is None:
            return False
        self.content, status, read_at = found
        self.digest = hashlib.sha256(self.content).digest()
        self.signature = _signature(status) if _settled(status, read_at) else None
        return True


def _value_key(digest: bytes, key_path: bytes, build: str) -> str:
    return hashlib.sha256(digest + b"\0" + key_path + b"\0" + build.encode()).hexdigest()


class Cache:
    """One process's use of the cache: look-ups, and what it learnt, written in batches.
    Warnings go to `warn`; after the first fault the cache is off in this process."""

    def __init__(self, settings: Settings, warn: Callable[[str], None]) -> None:
        self.settings = settings
        self.warn = warn
        self.off = False
        self.connection: sqlite3.Connection | None = None
        self.compressor = zstandard.ZstdCompressor(level=COMPRESSION_LEVEL, write_checksum=True)
        self.decompressor = zstandard.ZstdDecompressor()
        self.entries: list[tuple[bytes, bytes, bytes]] = []  # digest, path, value
        self.entry_bytes = 0
        self.served: list[int] = []
        self.files: dict[bytes, tuple[bytes, bytes]] = {}  # absolute path: stat, digest

    def _database(self) -> sqlite3.Connection:
        if self.connection is None:
            self.connection = _connect(self.settings.database)
        return self.connection

    def _fault(self, exc: BaseException) -> None:
        self.off = True
        self.entries, self.served, self.files = [], [], {}
        if self.connection is not None:
            try:
                self.connection.close()
            except sqlite3.Error:
                pass
            self.connection = None
        self.warn(trouble(self.settings.database, exc))

    def probe(self, path: str) -> Probe | None:
        """The look-up of a file: its record when cached; None when the file cannot be read
        here (or the cache is off), so that only the analysis handles it."""
        if self.off:
            return None
        try:
            probe = Probe(path, _text_bytes(os.path.abspath(path)))
        except ValueError:
            return None
        build = self.settings.build
        try:
            database = self._database()
            # The file's recorded stat and bytes, with the entry of those bytes if there is one.
            known = database.execute(
                "SELECT files.stat, files.digest, entries.id, blobs.value FROM files "
                "LEFT JOIN entries ON entries.digest = files.digest AND entries.path = ? AND entries.build = ? "
                "LEFT JOIN blobs ON blobs.id = entries.id WHERE files.path = ?",
                (probe.key_path, build, probe.where)).fetchone()
            if known is not None and _stat_signature(path) == known[0]:
                found = None if known[2] is None else known[2:]
                probe.digest = known[1]
            elif probe.read():
                found = database.execute(
                    "SELECT entries.id, blobs.value FROM entries JOIN blobs ON blobs.id = entries.id "
                    "WHERE digest = ? AND path = ? AND build = ?", (probe.digest, probe.key_path, build)).fetchone()
            else:
                return None
            if found is None:
                # Read now if the stat vouched for the bytes: the analysis is made from them.
                if probe.content is None:
                    probe.read()
                if probe.content is None:
                    return None
                probe.text = utf8_text(probe.content)
                return probe
            probe.hit = self._unpack(found[1], _value_key(probe.digest, probe.key_path, build))
        except FAULTS as exc:
            self._fault(exc)
            return None
        self.served.append(found[0])
        if probe.signature is not None and (known is None or known[:2] != (probe.signature, probe.digest)):
            self.files[probe.where] = (probe.signature, probe.digest)
        return probe

    def _unpack(self, value: bytes, key: str) -> tuple[bytes, Tally]:
        data = self.decompressor.decompress(value)
        header, _, record = data.partition(b"\n")
        try:
            fields = orjson.loads(header)
            if fields["key"] != key:
                raise Damaged("an entry is not stored under its own key")
            failure, functions, methods, classes, tests, frameworks = fields["tally"]
            counts = Tally(failure, functions, methods, classes, tests,
                           tuple((name, count) for name, count in frameworks), cached=True)
        except (ValueError, KeyError, TypeError) as exc:
            raise Damaged(f"an entry cannot be read: {exc}") from None
        return record, counts

    def keep(self, probe: Probe, document: Any, record: bytes, counts: Tally) -> None:
        """Keeps a record made after the look-up `probe` missed (from `probe.text` when it has
        one), if its document is the one of the bytes that were hashed."""
        if self.off or probe.content is None:
            return
        if not (depends_on_text_only(document) if probe.text is not None else is_document_of(document, probe.content)):
            return
        header = orjson.dumps({"key": _value_key(probe.digest, probe.key_path, self.settings.build),
                               "tally": list(counts[:6])})
        try:
            # In two pieces, so that the record, the bulk, is not copied first.
            frame = self.compressor.compressobj(size=len(header) + 1 + len(record))
            value = frame.compress(header + b"\n") + frame.compress(record) + frame.flush()
        except FAULTS as exc:
            self._fault(exc)
            return
        self.entries.append((probe.digest, probe.key_path, value))
        self.entry_bytes += len(value)
        if probe.signature is not None:
            self.files[probe.where] = (probe.signature, probe.digest)
        if len(self.entries) >= FLUSH_ENTRIES or self.entry_bytes >= FLUSH_BYTES:
            self.flush()

    def flush(self) -> None:
        """Writes the entries made, the entries served (as used by this run) and the stats
        learnt, in one transaction."""
        if self.off or not (self.entries or self.served or self.files):
            return
        build, run = self.settings.build, self.settings.run
        try:
            with _Transaction(self._database()) as database:
                for digest, key_path, value in self.entries:
                    made = database.execute(
                        "INSERT INTO entries (digest, path, build, size, used) VALUES (?, ?, ?, ?, ?) "
                        "ON CONFLICT DO NOTHING", (digest, key_path, build, len(value), run))
                    if made.rowcount == 1:  # else another run kept it first
                        database.execute("INSERT INTO blobs (id, value) VALUES (?, ?)", (made.lastrowid, value))
                database.executemany("UPDATE entries SET used = ? WHERE id = ?", [(run, i) for i in self.served])
                database.executemany(
                    "INSERT INTO files (path, stat, digest) VALUES (?, ?, ?) ON CONFLICT (path) DO UPDATE SET "
                    "stat = excluded.stat, digest = excluded.digest",
                    [(where, signature, digest) for where, (signature, digest) in self.files.items()])
        except FAULTS as exc:
            self._fault(exc)
            return
        self.entries, self.entry_bytes, self.served, self.files = [], 0, [], {}

    def close(self) -> None:
        self.flush()
        if self.connection is not None:
            try:
                self.connection.close()
            except sqlite3.Error:
                pass
            self.connection = None


def _size_on_disk(database: str) -> int:
    total = 0
    for suffix in ("", "-wal"):
        try:
            total += os.stat(database + suffix).st_size
        except OSError:
            pass
    return total


def _in_use(connection: sqlite3.Connection) -> int:
    """Bytes of the database's pages that hold something (those only in the WAL included)."""
    pages = _pragma(connection, "page_count") - _pragma(connection, "freelist_count")
    return pages * _pragma(connection, "page_size")


def _evict(connection: sqlite3.Connection, max_bytes: int, in_use: int) -> None:
    """Drops the least recently used entries until the database holds about EVICT_TO of
    max_bytes, and gives the space back to the file system."""
    payload = connection.execute("SELECT coalesce(sum(size), 0) FROM entries").fetchone()[0]
    keep = EVICT_TO * max_bytes * payload / max(in_use, 1)  # bytes of values to keep: pages and keys aside
    with _Transaction(connection):
        connection.execute(
            "DELETE FROM entries WHERE id IN (SELECT id FROM (SELECT id, sum(size) OVER "
            "(ORDER BY used DESC, id DESC) AS kept FROM entries) WHERE kept > ?)", (keep,))
        connection.execute("DELETE FROM files WHERE digest NOT IN (SELECT digest FROM entries)")
    connection.executescript("PRAGMA incremental_vacuum;")  # execute() would free one page only
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()


def finish_run(settings: Settings, hits: int, misses: int, max_bytes: int, warn: Callable[[str], None]) -> None:
    """Notes the run's hits and misses and, past the size bound, drops entries."""
    try:
        connection = _connect(settings.database)
        try:
            with _Transaction(connection):
                connection.execute(
                    "INSERT INTO meta VALUES ('last run', ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                    (json.dumps({"hits": hits, "misses": misses, "finished": time.time()}),))
            in_use = _in_use(connection)
            if in_use > max_bytes:
                _evict(connection, max_bytes, in_use)
        finally:
            connection.close()
    except FAULTS as exc:
        warn(trouble(settings.database, exc))


# --- vyr-analyze cache info | clear -------------------------------------------------------------


def _megabytes(size: int) -> str:
    return f"{size / 1e6:.1f} MB"


def _info(directory: str) -> int:
    from vyr_analyze.commandline import write_table

    database = database_path(directory)
    rows = [("cache", database)]
    if not os.path.exists(database):
        write_table(sys.stdout, [*rows, ("entries", "0 (there is no cache yet)")])
        return 0
    try:
        connection = _connect(database)
        try:
            if (_pragma(connection, "application_id"), _pragma(connection, "user_version")) != (
                    APPLICATION_ID, SCHEMA_VERSION):
                raise Unusable("it is not a cache of this version of vyr-analyze")
            entries = connection.execute("SELECT count(*) FROM entries").fetchone()[0]
            ours = connection.execute("SELECT count(*) FROM entries WHERE build = ?", (build_id(),)).fetchone()[0]
            last = connection.execute("SELECT value FROM meta WHERE key = 'last run'").fetchone()
        finally:
            connection.close()
    except FAULTS as exc:
        print(f"vyr-analyze: {trouble(database, exc)}", file=sys.stderr)
        return 1
    rows += [("entries", f"{entries} ({ours} of this module build and interpreter)"),
             ("size", _megabytes(_size_on_disk(database)))]
    if last is not None:
        run = json.loads(last[0])
        finished = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(run["finished"]))
        rows.append(("last run", f"{run['hits']} hits, {run['misses']} misses (finished {finished})"))
    write_table(sys.stdout, rows)
    return 0


def _clear(directory: str) -> int:
    database = database_path(directory)
    size = _size_on_disk(database)
    removed = False
    try:
        for suffix in ("", "-wal", "-shm"):
            try:
                os.remove(database + suffix)
                removed = True
            except FileNotFoundError:
                pass
    except OSError as exc:
        print(f"vyr-analyze: cannot remove the cache {database}: {exc.strerror or exc}", file=sys.stderr)
        return 1
    print(f"removed the cache {database} ({_megabytes(size)})" if removed else f"no cache at {database}")
    return 0


def command(arguments: Sequence[str]) -> int:
    """vyr-analyze cache info | clear [--cache-dir DIR]."""
    parser = argparse.ArgumentParser(
        prog="vyr-analyze cache",
        description="Show or remove the cache of records that whole-tree runs keep.")
    parser.add_argument("action", choices=["info", "clear"],
                        help="info: where the cache is, its entries, size and the last run's hits; "
                             "clear: remove it")
    parser.add_argument("--cache-dir", metavar="DIR", help="the cache's folder (default: the user's cache folder)")
    args = parser.parse_args(arguments)
    directory = args.cache_dir or default_directory()
    return _info(directory) if args.action == "info" else _clear(directory)
