"""A local stand-in for the test-generation service, for trying job submissions.

    python -m vyr_analyze.testserver [--host 127.0.0.1] [--port 8000] [--count N] [--quiet]
        [--delay SECONDS] [--fail-every N --fail-status CODE] [--reset-every N]

Accepts POST requests on any path, prints each one (its headers, then the body decompressed
and pretty-printed as JSON; with --quiet one line per request) and answers 201 with
{"job_id": "job-<n>"}. A body that is not a zlib stream of JSON text is answered 400. With
--count the server stops after N requests; otherwise it runs until interrupted.

Faults, for trying out clients: --delay waits before every answer; --fail-every N answers every
Nth request with --fail-status (default 503) instead; --reset-every N drops the connection of
every Nth request without an answer (a TCP reset). Requests are served concurrently.
"""

from __future__ import annotations

import argparse
import json
import socket
import struct
import sys
import threading
import time
import zlib
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from itertools import count
from typing import Sequence


@dataclass(frozen=True)
class Faults:
    delay: float = 0.0
    fail_every: int = 0
    fail_status: int = 503
    reset_every: int = 0
    quiet: bool = False


def describe_body(body: bytes) -> object:
    """The JSON value inside a zlib-compressed body; raises ValueError when it is not one."""
    try:
        text = zlib.decompress(body).decode("utf-8")
    except (zlib.error, UnicodeDecodeError) as error:
        raise ValueError(f"the body is not a zlib stream of UTF-8 text: {error}") from None
    return json.loads(text)


class RecordingServer(ThreadingHTTPServer):
    daemon_threads = False  # closing the server waits for the answers under way

    def __init__(self, address: tuple[str, int], faults: Faults) -> None:
        super().__init__(address, RecordingHandler)
        self.faults = faults
        self.requests = count(1)
        self.jobs = count(1)
        self.lock = threading.Lock()  # whole blocks of output, one request at a time

    def numbered(self, counter: count) -> int:
        with self.lock:
            return next(counter)


class RecordingHandler(BaseHTTPRequestHandler):
    server: RecordingServer
    server_version = "vyr-testserver"

    def do_POST(self) -> None:  # noqa: N802 (the name the base class dispatches to)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        faults = self.server.faults
        number = self.server.numbered(self.server.requests)
        if faults.delay:
            time.sleep(faults.delay)
        if faults.reset_every and number % faults.reset_every == 0:
            return self.reset(number)
        if faults.fail_every and number % faults.fail_every == 0:
            return self.answer(number, faults.fail_status, {"error": "failing as asked (--fail-every)"})
        try:
            document = describe_body(body)
        except ValueError as error:
            self.show(number, body, f"!!! {error}")
            return self.answer(number, 400, {"error": str(error)})
        self.show(number, body, json.dumps(document, indent=2, ensure_ascii=False, sort_keys=True))
        self.answer(number, 201, {"job_id": f"job-{self.server.numbered(self.server.jobs)}"}, document)

    def show(self, number: int, body: bytes, text: str) -> None:
        if self.server.faults.quiet:
            return
        headers = "".join(f"{name}: {value}\n" for name, value in self.headers.items())
        with self.server.lock:
            print(f"--- {self.command} {self.path} ({len(body)} bytes) ---\n{headers}\n{text}", flush=True)

    def answer(self, number: int, status: int, document: dict, job: object = None) -> None:
        payload = json.dumps(document).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        if self.server.faults.quiet:
            what = f" {job.get('file_path')} {job.get('method')}" if isinstance(job, dict) else ""
            line = f"#{number} {status} {payload.decode('utf-8')}{what}"
        else:
            line = f"--- answered {status} {payload.decode('utf-8')} ---"
        with self.server.lock:
            print(line, flush=True)

    def reset(self, number: int) -> None:
        # SO_LINGER with a zero time makes close() send a reset instead of an orderly end.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        with self.server.lock:
            print(f"#{number} reset" if self.server.faults.quiet else "--- connection reset (--reset-every) ---",
                  flush=True)

    def finish(self) -> None:
        try:
            super().finish()
        except OSError:
            pass  # the connection was reset on purpose, or the client went away

    def log_message(self, format: str, *args: object) -> None:  # noqa: A002 (base-class signature)
        pass  # the request is printed in full above


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m vyr_analyze.testserver", description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8000, help="port to listen on; 0 picks a free one (default 8000)")
    parser.add_argument("--count", type=int, default=None, help="stop after this many requests")
    parser.add_argument("--quiet", action="store_true", help="one line per request instead of the whole job")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS", help="wait this long before answering")
    parser.add_argument("--fail-every", type=_positive, default=0, metavar="N",
                        help="answer every Nth request with --fail-status")
    parser.add_argument("--fail-status", type=int, default=503, metavar="CODE",
                        help="the status of those answers (default 503)")
    parser.add_argument("--reset-every", type=_positive, default=0, metavar="N",
                        help="reset the connection of every Nth request instead of answering")
    options = parser.parse_args(argv)
    sys.stdout.reconfigure(errors="backslashreplace")
    faults = Faults(options.delay, options.fail_every, options.fail_status, options.reset_every, options.quiet)

    with RecordingServer((options.host, options.port), faults) as server:
        host, port = server.server_address[:2]
        print(f"Listening on http://{host}:{port}/ (Ctrl-C to stop)", flush=True)
        try:
            if options.count is None:
                server.serve_forever()
            for _ in range(options.count or 0):
                server.handle_request()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
