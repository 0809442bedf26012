"""Posting a serialized job: the request as sent, and every answer turned into an outcome."""

from __future__ import annotations

import gc
import json
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time
import zlib

import pytest

import _vyr_testing

BODY = json.dumps({"method": "run", "file_path": "/p/ä.py", "n": [1, 2.5, None]}, separators=(",", ":"))


def submit(url, headers=None, body=BODY):
    return _vyr_testing.submit_job(body, url, headers)


def failure(prefix):
    return ("failure", prefix)


@pytest.mark.parametrize(
    "status, body, expected",
    [
        (201, '{"job_id": "abc"}', {"success": True, "job_id": "abc"}),
        (200, '{"job_id": 42, "status": "queued"}', {"success": True, "job_id": "42"}),
        (202, '{"job_id": -7}', {"success": True, "job_id": "-7"}),
        (200, '{"job_id": 1.0}', {"success": True, "job_id": "1.0"}),
        (200, '{"job_id": ""}', {"success": True, "job_id": ""}),
        # Integers keep their digits at any size; floats are written as floats.
        (201, '{"job_id": 18446744073709551615}', {"success": True, "job_id": "18446744073709551615"}),
        (201, '{"job_id": 99999999999999999999}', {"success": True, "job_id": "99999999999999999999"}),
        (201, '{"job_id": 1234567890123456789012345678901234567890}',
         {"success": True, "job_id": "1234567890123456789012345678901234567890"}),
        (201, '{"job_id": -9223372036854775809}', {"success": True, "job_id": "-9223372036854775809"}),
        (201, '{"job_id": 1e20}', {"success": True, "job_id": "1e20"}),
        (201, '{"job_id": 100000000000000000000.0}', {"success": True, "job_id": "1e20"}),
        (201, '{"job_id": 2.5E3}', {"success": True, "job_id": "2500.0"}),
        (201, '{"a": {"job_id": 1.5}, "b": [2e30], "job_id": 99999999999999999999}',
         {"success": True, "job_id": "99999999999999999999"}),
        (201, '{"job_id": 99999999999999999999, "job_id": 1.5}', {"success": True, "job_id": "1.5"}),
        (201, '{"job_id": 1.5, "job_id": 99999999999999999999}', {"success": True, "job_id": "99999999999999999999"}),
        (201, '{"job_id": 99999999999999999999, "job_id": "x"}', {"success": True, "job_id": "x"}),
        (200, '{"job_id": "a", "job_id": "b"}', {"success": True, "job_id": "b"}),
        (200, '{"status": "ok", "id": 5}',
         {"success": False, "error": 'No job_id in response. Available keys: ["id", "status"]'}),
        (200, '{"job_id": null}', {"success": False, "error": 'No job_id in response. Available keys: ["job_id"]'}),
        (200, '{"job_id": true, "q\\"x": 1, "b\\\\s": 2}',
         {"success": False, "error": 'No job_id in response. Available keys: ["b\\\\s", "job_id", "q\\"x"]'}),
        (200, '[{"job_id": "a"}]', {"success": False, "error": "No job_id in response. Available keys: []"}),
        (200, '"abc"', {"success": False, "error": "No job_id in response. Available keys: []"}),
        (500, '{"job_id": "abc"}', {"success": False, "error": "HTTP error: 500 Internal Server Error"}),
        (404, "", {"success": False, "error": "HTTP error: 404 Not Found"}),
        (302, "", {"success": False, "error": "HTTP error: 302 Found"}),
        (599, '{"job_id": "abc"}', {"success": False, "error": "HTTP error: 599 <unknown status code>"}),
        (200, "OK", failure("Failed to parse JSON: ")),
        (200, "", failure("Failed to parse JSON: ")),
        (200, '{"job_id": "a"} trailing', failure("Failed to parse JSON: ")),
        (200, '{"job_id": "x"}\x00garbage', failure("Failed to parse JSON: ")),
        (200, '{"job_id": "x"} \x00', failure("Failed to parse JSON: ")),
        (200, '42\x00', failure("Failed to parse JSON: ")),
        (200, '{"job_id": "x\x00"}', failure("Failed to parse JSON: ")),
        (200, '\ufeff\ufeff{"job_id": "x"}', failure("Failed to parse JSON: ")),
        (200, '\ufeff {"job_id": "x"}', {"success": True, "job_id": "x"}),
        (200, '{"job_id": "x"}\ufeff', failure("Failed to parse JSON: ")),
    ],
)
def test_answers_become_outcomes(serve, status, body, expected):
    outcome = submit(serve(status=status, body=body).url)
    if isinstance(expected, tuple):
        assert list(outcome) == ["success", "error"] and outcome["success"] is False
        assert outcome["error"].startswith(expected[1]) and len(outcome["error"]) > len(expected[1])
    else:
        assert outcome == expected
        assert list(outcome) == list(expected)


@pytest.mark.parametrize(
    "content_type, body, job_id",
    [
        ("application/json; charset=iso-8859-1", b'{"job_id": "caf\xe9"}', "café"),
        ('application/json; Charset="ISO-8859-1"', b'{"job_id": "caf\xe9"}', "café"),
        ("application/json; charset=windows-1252", b'{"job_id": "\x80"}', "€"),
        ("application/json; charset=koi8-r", b'{"job_id": "\xc1"}', "а"),
        ("application/json; charset=no-such-set", "{\"job_id\": \"café\"}".encode(), "café"),
        ("application/json", b'{"job_id": "a\xffb"}', "a\ufffdb"),
        ("application/json; charset=iso-8859-1", b'\xef\xbb\xbf{"job_id": "caf\xc3\xa9"}', "café"),
        ("application/json; charset=utf-8", b"\xff\xfe" + '{"job_id": "ü"}'.encode("utf-16-le"), "ü"),
        ("application/json", b"\xfe\xff" + '{"job_id": "ü"}'.encode("utf-16-be"), "ü"),
        ("application/json; charset=utf-16le", '{"job_id": "ü"}'.encode("utf-16-le") + b"\x00", None),
        ("application/json", b"\xff\xfe\xff\xfe" + '{"job_id": "ü"}'.encode("utf-16-le"), None),
        ("application/json", b"\xfe\xff\xfe\xff" + '{"job_id": "ü"}'.encode("utf-16-be"), None),
        # Bytes a Windows code page leaves undefined keep their value, as web clients read them.
        ("application/json; charset=iso-8859-1", b'{"job_id": "\x81\x8d\x8f\x90\x9d\x80\xff"}',
         "\x81\x8d\x8f\x90\x9d€ÿ"),
        ("application/json; charset=us-ascii", b'{"job_id": "a\x81"}', "a\x81"),
        ("application/json; charset=windows-1253", b'{"job_id": "\x81\xaa\xd2\xff\xe1"}', "\x81\ufffd\ufffd\ufffdα"),
        ("application/json; charset=windows-874", b'{"job_id": "\x81\xa1\xdb"}', "\x81ก\ufffd"),
        ("application/json; charset=iso-8859-3", b'{"job_id": "\x81\xa5"}', "\x81\ufffd"),
        ("application/json; charset=shift_jis", b'{"job_id": "\x81\x40\x81"}', "\u3000\ufffd"),
    ],
)
def test_the_answer_is_decoded_in_its_character_set(serve, content_type, body, job_id):
    import base64

    server = serve(status=200, headers=[["Content-Type", content_type]], body_base64=base64.b64encode(body).decode())
    outcome = submit(server.url)
    if job_id is None:  # an odd trailing byte decodes to U+FFFD after the value
        assert outcome["success"] is False and outcome["error"].startswith("Failed to parse JSON: ")
    else:
        assert outcome == {"success": True, "job_id": job_id}


def test_the_body_is_one_zlib_stream_of_the_exact_text(serve):
    server = serve(status=201, body='{"job_id": "j"}')
    assert submit(server.url)["success"]
    (request,) = server.requests()
    assert request.method == "POST" and request.path == "/jobs/submit"
    assert request.body[:2] == b"\x78\x9c"
    assert zlib.decompress(request.body).decode("utf-8") == BODY


@pytest.mark.parametrize(
    "headers, expected",
    [
        (None, {"Content-Encoding": ["deflate"], "Content-Type": ["application/gzip"]}),
        ({"X-Trace": "t1", "Authorization": "Bearer k", "x-trace-2": "t2"},
         {"Content-Encoding": ["deflate"], "Content-Type": ["application/gzip"], "X-Trace": ["t1"],
          "Authorization": ["Bearer k"], "X-Trace-2": ["t2"]}),
        # A caller's header of a name the module sets, in any letter case, goes in its place.
        ({"Content-Type": "text/plain", "X-Trace": "t1"},
         {"Content-Encoding": ["deflate"], "Content-Type": ["text/plain"], "X-Trace": ["t1"]}),
        ({"content-type": "text/plain"}, {"Content-Encoding": ["deflate"], "Content-Type": ["text/plain"]}),
        ({"CONTENT-ENCODING": "br", "X-Tab": "a\tb", "X-Empty": ""},
         {"Content-Encoding": ["br"], "Content-Type": ["application/gzip"], "X-Tab": ["a\tb"], "X-Empty": [""]}),
        ({"Content-Type": "", "content-Encoding": "identity"}, {"Content-Encoding": ["identity"], "Content-Type": [""]}),
        # Headers of the same name in other letter case than the module's pass as given.
        ({"X-Dup": "1", "x-dup": "2"}, {"X-Dup": ["1", "2"]}),
    ],
)
def test_the_fixed_headers_and_the_callers_headers_are_sent(serve, headers, expected):
    server = serve(status=201, body='{"job_id": "j"}')
    assert submit(server.url, headers)["success"]
    (request,) = server.requests()
    for name, values in expected.items():
        assert sorted(request.header_values(name)) == values, name
    # The body arrives whole, framed by the client alone.
    assert request.header_values("Content-Length") == [str(len(request.body))]
    assert request.header_values("Transfer-Encoding") == []
    assert zlib.decompress(request.body).decode("utf-8") == BODY


def header_of_line_length(name: str, length: int) -> dict[str, str]:
    """A header whose line, as sent with its line end ("Name: value\\r\\n"), has `length` bytes."""
    return {name: "v" * (length - len(name) - 4)}


# The longest header line the client handles (curl.h's CURL_MAX_HTTP_HEADER).
MAX_HEADER_LINE = 100 * 1024


@pytest.mark.parametrize(
    "headers, url_of, error",
    [
        pytest.param({"Content-Length": "5"}, None, "Request failed: header 'Content-Length' is set by the module",
                     id="content-length"),
        pytest.param({"content-length": "100000"}, None,
                     "Request failed: header 'content-length' is set by the module", id="content-length-lower"),
        pytest.param({"Transfer-Encoding": "chunked"}, None,
                     "Request failed: header 'Transfer-Encoding' is set by the module", id="transfer-encoding"),
        pytest.param({"X-A": "1", "TRANSFER-encoding": "gzip"}, None,
                     "Request failed: header 'TRANSFER-encoding' is set by the module", id="transfer-encoding-mixed"),
        pytest.param({"Content-Type": "a", "content-type": "b"}, None,
                     "Request failed: header 'content-type' is given twice (also as 'Content-Type')",
                     id="content-type-twice"),
        pytest.param(None, lambda url: url + "\0gopher://x/",
                     "Request failed: the URL contains the control character 0x00 at offset {length}", id="url-nul"),
        pytest.param(None, lambda url: url + "\t",
                     "Request failed: the URL contains the control character 0x09 at offset {length}", id="url-tab"),
        pytest.param(None, lambda url: url + "\x7f",
                     "Request failed: the URL contains the control character 0x7F at offset {length}", id="url-delete"),
        pytest.param(header_of_line_length("X-Big", 1_000_000), None,
                     "Request failed: header 'X-Big' is too long (1000000 bytes; a header line may have at most 102400)",
                     id="header-1mb"),
        pytest.param(header_of_line_length("X-Edge", MAX_HEADER_LINE + 1), None,
                     "Request failed: header 'X-Edge' is too long (102401 bytes; a header line may have at most 102400)",
                     id="header-one-over"),
    ],
)
def test_a_request_that_would_break_its_framing_is_refused_before_anything_is_sent(serve, headers, url_of, error):
    server = serve(status=201, body='{"job_id": "j"}')
    url = url_of(server.url) if url_of else server.url
    outcome = submit(url, headers)
    assert outcome == {"success": False, "error": error.format(length=len(server.url))}
    assert submit(server.url)["success"]
    assert server.connections() == 1 and len(server.requests()) == 1


def test_the_longest_headers_are_sent_whole_and_longer_ones_refused(serve):
    """A line at the client's limit, and nine lines of nearly that size together, reach the
    server unchanged; a tenth takes the request head past what the client builds (1 MiB, less
    the room of a small body), which is refused before anything is sent."""
    server = serve(status=201, body='{"job_id": "j"}')
    edge = header_of_line_length("X-Edge", MAX_HEADER_LINE)
    nine = {f"X-Part-{i}": "w" * 99_000 for i in range(9)}
    assert submit(server.url, edge)["success"] and submit(server.url, nine)["success"]
    first, second = server.requests()
    assert first.header_values("X-Edge") == [edge["X-Edge"]]
    assert all(second.header_values(name) == [value] for name, value in nine.items())
    assert zlib.decompress(second.body).decode("utf-8") == BODY

    outcome = submit(server.url, {**nine, "X-Part-9": "w" * 99_000})
    assert outcome["success"] is False
    assert outcome["error"].startswith("Request failed: the URL and headers are too long (")
    assert outcome["error"].endswith(" bytes; together they may have at most 983040)")
    assert server.connections() == 2


@pytest.mark.parametrize(
    "headers, url_of",
    [
        ({"X Bad": "v"}, lambda url: url),
        ({"": "v"}, lambda url: url),
        ({"X-Bad:": "v"}, lambda url: url),
        ({"X-Line": "a\nb"}, lambda url: url),
        ({"X-Return": "a\rb"}, lambda url: url),
        ({"X-Delete": "a\x7fb"}, lambda url: url),
        (None, lambda url: url + "\nX-Injected: 1"),
        (None, lambda url: url.replace("http://", "ftp://")),
        (None, lambda url: url.replace("http://", "")),
        (None, lambda url: "/jobs/submit"),
    ],
)
def test_an_invalid_header_or_url_fails_before_anything_is_sent(serve, headers, url_of):
    server = serve(status=201, body='{"job_id": "j"}')
    outcome = submit(url_of(server.url), headers)
    assert outcome["success"] is False and outcome["error"].startswith("Request failed: ")
    # A good request afterwards is the first connection the server sees.
    assert submit(server.url)["success"]
    assert server.connections() == 1 and len(server.requests()) == 1


def test_a_certificate_that_is_not_trusted_fails_the_request(serve, self_signed_certificate):
    cert, key = self_signed_certificate
    server = serve(status=201, body='{"job_id": "j"}', tls={"cert": str(cert), "key": str(key)})
    outcome = submit(server.url)
    assert outcome["success"] is False
    assert outcome["error"].startswith("Request failed: ") and "certificate" in outcome["error"]
    assert server.requests() == []


def test_other_python_threads_run_while_the_answer_is_awaited(serve):
    """They run with the cyclic collector as they had it: the submission does not pause it."""
    server = serve(status=201, body='{"job_id": "slow"}', delay=1.0)
    counter = [0]
    collector_states = set()
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            collector_states.add(gc.isenabled())

    worker = threading.Thread(target=count)
    worker.start()
    try:
        while counter[0] == 0:
            time.sleep(0.001)
        before = counter[0]
        outcome = submit(server.url)
        during = counter[0] - before
    finally:
        stop.set()
        worker.join()
    assert outcome == {"success": True, "job_id": "slow"}
    assert during > 10_000
    assert collector_states == {True}


def test_a_daemon_thread_waiting_at_exit_does_not_crash_the_process(serve):
    # The answer comes while the interpreter shuts down and lets other threads run (the slow
    # flush of sys.stdout at exit): the waiting thread must not take the lock back then.
    server = serve(status=201, body='{"job_id": "late"}', delay=0.5)
    child = textwrap.dedent(f"""
        import sys, threading, time, _vyr_testing
        threading.Thread(target=_vyr_testing.submit_job, args=("{{}}", {server.url!r}, None), daemon=True).start()
        class SlowFlush:
            def write(self, text):
                return len(text)
            def flush(self):
                time.sleep(1.5)
        time.sleep(0.1)
        sys.stdout = SlowFlush()
    """)
    finished = subprocess.run([sys.executable, "-c", child], capture_output=True, timeout=60)
    assert finished.returncode == 0, finished.stderr.decode()
    assert len(server.requests()) == 1


@pytest.mark.parametrize(
    "mode, prefix",
    [("silent", "Request failed: "), ("stall", "Failed to read response: ")],
)
def test_the_exchange_is_bounded_in_time(serve, exchange_bounds, mode, prefix):
    server = serve(status=200, mode=mode)
    exchange_bounds(2000, 700)
    started = time.monotonic()
    outcome = submit(server.url)
    assert time.monotonic() - started < 5
    assert outcome["success"] is False and outcome["error"].startswith(prefix)
    assert "time" in outcome["error"].lower()


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def bad_input_cases(serve):
    """(name, submit call, expected error prefix) for every kind of bad input."""
    reset = serve(status=200, mode="reset")
    huge = serve(status=200, mode="sized", size=10 * 1024 * 1024)
    endless = serve(status=200, mode="endless")
    plain = serve(status=201, body='{"job_id": "j"}')
    refused = f"http://127.0.0.1:{free_port()}/jobs"
    return [
        ("unreachable host", lambda: submit("http://unreachable.invalid/jobs"), "Request failed: "),
        ("refused connection", lambda: submit(refused), "Request failed: "),
        ("reset in the answer", lambda: submit(reset.url), "Failed to read response: "),
        ("10 MB answer", lambda: submit(huge.url), "Failed to read response: "),
        ("endless answer", lambda: submit(endless.url), "Failed to read response: "),
        ("newline in the URL", lambda: submit(plain.url + "\n"), "Request failed: "),
        ("control character in a header", lambda: submit(plain.url, {"X-A": "a\x01"}), "Request failed: "),
    ]


def test_bad_input_fails_promptly_with_the_expected_outcome(serve, exchange_bounds):
    exchange_bounds(5000, 10000)
    for name, call, prefix in bad_input_cases(serve):
        started = time.monotonic()
        outcome = call()
        assert time.monotonic() - started < 5, name
        assert outcome["success"] is False and outcome["error"].startswith(prefix), (name, outcome)


def test_repeated_bad_input_leaves_nothing_behind(serve, exchange_bounds, resources_after_rounds):
    exchange_bounds(5000, 10000)
    cases = bad_input_cases(serve)
    resources_after_rounds([call for _, call, _ in cases], rounds=10)
