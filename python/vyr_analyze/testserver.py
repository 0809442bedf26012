"""A local stand-in for the test-generation service, for trying job submissions.

    python -m vyr_analyze.testserver [--host 127.0.0.1] [--port 8000] [--count N]

Accepts POST requests on any path, prints each one (its headers, then the body decompressed
and pretty-printed as JSON) and answers 201 with {"job_id": "job-<n>"}. A body that is not a
zlib stream of JSON text is answered 400. With --count the server stops after N requests;
otherwise it runs until interrupted.
"""

from __future__ import annotations

import argparse
import json
import sys
import zlib
from http.server import BaseHTTPRequestHandler, HTTPServer
from itertools import count
from typing import Sequence

_job_numbers = count(1)


def describe_body(body: bytes) -> object:
    """The JSON value inside a zlib-compressed body; raises ValueError when it is not one."""
    try:
        text = zlib.decompress(body).decode("utf-8")
    except (zlib.error, UnicodeDecodeError) as error:
        raise ValueError(f"the body is not a zlib stream of UTF-8 text: {error}") from None
    return json.loads(text)


class RecordingHandler(BaseHTTPRequestHandler):
    server_version = "vyr-testserver"

    def do_POST(self) -> None:  # noqa: N802 (the name the base class dispatches to)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        print(f"--- {self.command} {self.path} ({len(body)} bytes) ---")
        for name, value in self.headers.items():
            print(f"{name}: {value}")
        print()
        try:
            document = describe_body(body)
        except ValueError as error:
            print(f"!!! {error}")
            self.answer(400, {"error": str(error)})
        else:
            print(json.dumps(document, indent=2, ensure_ascii=False, sort_keys=True))
            self.answer(201, {"job_id": f"job-{next(_job_numbers)}"})
        sys.stdout.flush()

    def answer(self, status: int, document: dict) -> None:
        payload = json.dumps(document).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        print(f"--- answered {status} {payload.decode('utf-8')} ---")

    def log_message(self, format: str, *args: object) -> None:  # noqa: A002 (base-class signature)
        pass  # the request is printed in full above


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m vyr_analyze.testserver", description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8000, help="port to listen on; 0 picks a free one (default 8000)")
    parser.add_argument("--count", type=int, default=None, help="stop after this many requests")
    options = parser.parse_args(argv)
    sys.stdout.reconfigure(errors="backslashreplace")

    with HTTPServer((options.host, options.port), RecordingHandler) as server:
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
