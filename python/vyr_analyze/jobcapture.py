"""The job that `send_async_job_request` would send, captured without sending it anywhere.

A `JobCapture` listens on a loopback port of this process and answers every submission as a
service would; `JobCapture.job(path, method)` runs the real submission against it and returns
the job document it received. What comes back is therefore exactly what a service would get,
built by the same native code, and nothing leaves the machine. The submission honours the
proxy variables of the environment, as every submission does: `no_loopback_proxy()` keeps
127.0.0.1 out of a proxy's reach for a process that may change its environment.
"""

from __future__ import annotations

import contextlib
import json
import os
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from collections.abc import Iterator
from typing import Any

import vyr_utils

_HOST = "127.0.0.1"
_ANSWER = b'{"job_id": "captured"}'


_PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY")
_NO_PROXY_VARIABLES = ("no_proxy", "NO_PROXY")


@contextlib.contextmanager
def no_loopback_proxy() -> Iterator[None]:
    """While it lasts, a proxy named in the environment is not used for 127.0.0.1. It changes
    os.environ, so it belongs where no other thread reads the environment meanwhile (a command
    line's main thread, before it starts any)."""
    if not any(os.environ.get(name) for name in _PROXY_VARIABLES):
        yield
        return
    saved = {name: os.environ.get(name) for name in _NO_PROXY_VARIABLES}
    for name in _NO_PROXY_VARIABLES:
        os.environ[name] = ",".join(filter(None, [saved[name], _HOST]))
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


class JobCaptureError(RuntimeError):
    """The submission did not reach the capturing server (the outcome's error says why)."""


class _Handler(BaseHTTPRequestHandler):
    server: _CaptureServer

    def do_POST(self) -> None:  # noqa: N802 (the name the base class dispatches to)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.server.received[self.path] = body
        self.send_response(201)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(_ANSWER)))
        self.end_headers()
        self.wfile.write(_ANSWER)

    def log_message(self, format: str, *args: object) -> None:  # noqa: A002 (base-class signature)
        pass


class _CaptureServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self) -> None:
        super().__init__((_HOST, 0), _Handler)
        self.received: dict[str, bytes] = {}


class JobCapture:
    """A loopback server that keeps the jobs submitted to it, for as long as the `with` lasts."""

    def __init__(self) -> None:
        self._server: _CaptureServer | None = None
        self._thread: threading.Thread | None = None
        self._count = 0

    def __enter__(self) -> JobCapture:
        self._server = _CaptureServer()
        # A short poll: leaving the with-block waits for the serving loop to notice.
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), name="job-capture",
                                        daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
        if self._thread is not None:
            self._thread.join()
        self._server = self._thread = None

    def job(self, file_path: str, method: str, user_config: Any = None, dependency_content: str | None = None,
            dependency_filename: str | None = None) -> dict[str, Any]:
        """The job document a submission for `method` of `file_path` sends."""
        if self._server is None:
            raise RuntimeError("JobCapture is used outside its with-block")
        self._count += 1
        path = f"/jobs/{self._count}"
        port = self._server.server_address[1]
        outcome = vyr_utils.send_async_job_request(
            f"http://{_HOST}:{port}{path}", "", None, file_path, method, user_config, dependency_content,
            dependency_filename, None,
        )
        body = self._server.received.pop(path, None)
        if body is None or not outcome.get("success"):
            raise JobCaptureError(outcome.get("error", "the job did not arrive"))
        return json.loads(zlib.decompress(body))
