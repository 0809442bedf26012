"""Fixtures of the job-pipeline tests: project trees written below tmp_path, scripted servers in
their own processes on 127.0.0.1, a self-signed certificate, and short time bounds for the
exchange."""

from __future__ import annotations

import base64
import gc
import json
import os
import shutil
import subprocess
import sys
import textwrap
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

import _vyr_testing

def write_tree(base: Path, entries) -> Path:
    """Writes `entries` below `base` and returns `base`. `entries` is a list of names (empty
    files) or a dict of name to source text; a name ending in "/" is a folder. Names may be
    bytes, for names without a UTF-8 form."""
    items = entries.items() if isinstance(entries, dict) else ((name, "") for name in entries)
    for name, text in items:
        raw = os.fsencode(name)
        path = os.path.join(os.fsencode(base), raw)
        if raw.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(text))
    return base


def keys_are_sorted(document) -> bool:
    """Every object in the document lists its keys in ascending order."""
    if isinstance(document, dict):
        return list(document) == sorted(document) and all(keys_are_sorted(v) for v in document.values())
    if isinstance(document, list):
        return all(keys_are_sorted(v) for v in document)
    return True


@pytest.fixture
def sorted_keys():
    return keys_are_sorted


@pytest.fixture
def tree(tmp_path):
    def make(entries, base: Path | None = None) -> Path:
        return write_tree(base or tmp_path, entries)

    return make


@pytest.fixture
def project(tmp_path):
    """project(entries): a tree written below tmp_path/proj, whose name stops no root search."""

    def make(entries) -> Path:
        base = tmp_path / "proj"
        base.mkdir(exist_ok=True)
        return write_tree(base, entries)

    return make


@pytest.fixture
def lock():
    """lock(folder): takes every permission from the folder until the test ends; skips the
    test when the folder can still be listed (a process that may bypass permissions)."""
    locked = []

    def take(folder: Path) -> Path:
        folder.chmod(0)
        locked.append(folder)
        try:
            os.listdir(folder)
        except PermissionError:
            return folder
        pytest.skip("this process lists folders regardless of their mode")

    yield take
    for folder in locked:
        folder.chmod(0o755)


@pytest.fixture
def elsewhere(tmp_path, monkeypatch) -> Path:
    """An empty working directory, so that a root search that falls back finds nothing."""
    path = tmp_path / "elsewhere"
    path.mkdir()
    monkeypatch.chdir(path)
    return path


SERVER_SCRIPT = Path(__file__).with_name("answering_server.py")


@dataclass
class Request:
    method: str
    path: str
    headers: list[tuple[str, str]]
    body: bytes

    def header_values(self, name: str) -> list[str]:
        return [value for key, value in self.headers if key.lower() == name.lower()]

    def json(self):
        return json.loads(zlib.decompress(self.body).decode("utf-8"))


class ScriptedServer:
    def __init__(self, answer: dict, record_file: Path):
        self.record_file = record_file
        self.process = subprocess.Popen(
            [sys.executable, str(SERVER_SCRIPT), json.dumps(answer), str(record_file)],
            stdout=subprocess.PIPE,
            text=True,
        )
        self.port = int(self.process.stdout.readline())
        scheme = "https" if "tls" in answer else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}/jobs/submit"

    def events(self) -> list[dict]:
        if not self.record_file.exists():
            return []
        return [json.loads(line) for line in self.record_file.read_text(encoding="utf-8").splitlines()]

    def connections(self) -> int:
        return sum(1 for event in self.events() if event["event"] == "connection")

    def requests(self) -> list[Request]:
        return [
            Request(e["method"], e["path"], [tuple(h) for h in e["headers"]], base64.b64decode(e["body"]))
            for e in self.events()
            if e["event"] == "request"
        ]

    def stop(self) -> None:
        self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture
def serve(tmp_path):
    """serve(**answer) starts a server answering every request as `answer_server.py` describes."""
    servers: list[ScriptedServer] = []

    def start(**answer) -> ScriptedServer:
        server = ScriptedServer(answer, tmp_path / f"record-{len(servers)}.jsonl")
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


SERVICE = '''
import os
from typing import Optional

LIMIT = 3


class Orders:
    def place(self, item: str) -> Optional[str]:
        return item or None
'''


@pytest.fixture
def small_project(tmp_path):
    """shop/orders.py of a small project with a pyproject.toml at its root."""
    (tmp_path / "pyproject.toml").write_text('[project]\nname = "shop"\n', encoding="utf-8")
    package = tmp_path / "shop"
    package.mkdir()
    (package / "__init__.py").write_text("", encoding="utf-8")
    (package / "orders.py").write_text(SERVICE, encoding="utf-8")
    return package / "orders.py"


@pytest.fixture(autouse=True)
def no_proxy_from_the_environment(monkeypatch):
    """The HTTP client honours proxy variables; the tests talk to 127.0.0.1 directly."""
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def exchange_bounds():
    """exchange_bounds(connect_ms, total_ms) shortens the time bounds until the test ends."""
    saved = []

    def shorten(connect_ms: int, total_ms: int) -> None:
        saved.append(_vyr_testing.set_exchange_bounds(connect_ms, total_ms))

    yield shorten
    if saved:
        _vyr_testing.set_exchange_bounds(*saved[0])


def process_resources() -> tuple[int, int, int, int]:
    """Open descriptors, threads, interpreter memory blocks and resident kilobytes of this process."""
    with open("/proc/self/status", encoding="ascii") as status:
        fields = dict(line.split(":", 1) for line in status)
    gc.collect()
    return (len(os.listdir("/proc/self/fd")), int(fields["Threads"]), sys.getallocatedblocks(),
            int(fields["VmRSS"].split()[0]))


@pytest.fixture
def resources_after_rounds():
    """resources_after_rounds(calls, rounds) makes every call once (which loads the client library
    and its caches), then `rounds` times more, and asserts that descriptors and threads are back
    where they were, that less than one interpreter object per call was kept, and that resident
    memory grew by less than 8 MiB."""

    def check(calls, rounds: int) -> None:
        for call in calls:
            call()
        descriptors, threads, blocks, resident = process_resources()
        for _ in range(rounds):
            for call in calls:
                call()
        after = process_resources()
        assert after[:2] == (descriptors, threads)
        assert after[2] - blocks < rounds * len(calls)
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):  # the sanitizer keeps freed memory aside
            assert after[3] - resident < 8 * 1024

    return check


def certificate_with_cryptography(directory: Path) -> tuple[Path, Path] | None:
    try:
        import datetime

        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import NameOID
    except ImportError:
        return None
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
        .sign(key, hashes.SHA256())
    )
    cert, key_file = directory / "cert.pem", directory / "key.pem"
    cert.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(
        key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    )
    return cert, key_file


def certificate_with_openssl(directory: Path) -> tuple[Path, Path] | None:
    if shutil.which("openssl") is None:
        return None
    cert, key_file = directory / "cert.pem", directory / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", str(key_file), "-out", str(cert)],
        check=True, capture_output=True, timeout=60,
    )
    return cert, key_file


@pytest.fixture(scope="session")
def self_signed_certificate(tmp_path_factory) -> tuple[Path, Path]:
    directory = tmp_path_factory.mktemp("tls")
    made = certificate_with_cryptography(directory) or certificate_with_openssl(directory)
    if made is None:
        pytest.skip("neither the cryptography package nor the openssl command can make a certificate")
    return made
