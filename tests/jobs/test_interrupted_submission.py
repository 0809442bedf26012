"""A pending signal whose handler raises ends a submission while it compresses, connects or
waits for the answer: the handler's exception reaches the caller, and the transfer is abandoned
with its connection closed. Only the main thread runs signal handlers."""

from __future__ import annotations

import base64
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import _vyr_testing


class Interrupted(Exception):
    """What the tests' signal handlers raise."""


def submit(url, body="{}"):
    return _vyr_testing.submit_job(body, url, None)


@pytest.fixture
def alarm():
    """alarm(seconds, handler) delivers SIGALRM to this process after `seconds`, handled by
    `handler`; the timer and the previous handler are restored when the test ends."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(seconds: float, handler) -> None:
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, seconds)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def raise_interrupted(signum, frame):
    raise Interrupted


@pytest.fixture
def unanswered_url():
    """An http URL on 127.0.0.1 whose connection attempts are never answered: the listener's
    queue of connections waiting to be accepted is full, so the system drops new requests."""
    listener = socket.create_server(("127.0.0.1", 0), backlog=0)
    address = listener.getsockname()
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(address)
        fillers.append(filler)
    time.sleep(0.05)
    probe = socket.socket()
    probe.settimeout(0.3)
    try:
        probe.connect(address)
    except TimeoutError:
        pass
    else:
        pytest.skip("this system answers connections beyond a full accept queue")
    finally:
        probe.close()
    yield f"http://{address[0]}:{address[1]}/jobs"
    for sock in fillers + [listener]:
        sock.close()


def wait_for(condition, seconds: float = 5.0) -> bool:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


# A child process that submits to the URL of its first argument and reports how the call ended.
# The exchange is bounded well below the test's own time-outs, so an uninterruptible wait shows
# as a failure outcome rather than a hung test.
CHILD = """
import signal, sys, _vyr_testing
signal.signal(signal.SIGINT, signal.default_int_handler)
_vyr_testing.set_exchange_bounds(20_000, 20_000)
print("submitting", flush=True)
try:
    outcome = _vyr_testing.submit_job("{}", sys.argv[1], None)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
else:
    print(f"outcome {outcome}", flush=True)
"""


def interrupt_child(url: str, waiting) -> tuple[str, float]:
    """Starts CHILD on `url`, sends it SIGINT once `waiting()` holds, and gives the line it
    printed and the seconds from the signal to that line."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, url], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "submitting\n"
        assert wait_for(waiting), "the submission never reached the state to interrupt"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        latency = time.monotonic() - sent
        assert child.wait(timeout=30) == 0
        return line, latency
    finally:
        child.kill()
        child.wait()
        child.stdout.close()


def test_ctrl_c_ends_a_submission_waiting_for_the_answer(serve):
    server = serve(mode="silent")
    line, latency = interrupt_child(server.url, lambda: len(server.requests()) == 1)
    assert line == "KeyboardInterrupt"
    assert latency < 2.0


def test_ctrl_c_ends_a_submission_waiting_to_connect(unanswered_url):
    started = time.monotonic()
    line, latency = interrupt_child(unanswered_url, lambda: time.monotonic() - started > 0.5)
    assert line == "KeyboardInterrupt"
    assert latency < 2.0


def test_the_handlers_exception_propagates_and_the_connection_is_closed(serve, alarm):
    server = serve(mode="silent")
    alarm(0.2, raise_interrupted)
    started = time.monotonic()
    with pytest.raises(Interrupted):
        submit(server.url)
    assert time.monotonic() - started < 2.2
    assert len(server.requests()) == 1  # the request was out and its answer awaited
    assert wait_for(lambda: any(event["event"] == "closed" for event in server.events()))


def test_a_submission_is_interrupted_while_its_body_is_compressed(serve, alarm):
    """A body that takes a while to compress: sent to a port where nobody listens, the call
    takes about as long as the compression; interrupted a quarter of the way in, it must end
    well before the compression would have, and before it connects."""
    body = base64.b64encode(os.urandom(24 * 1024 * 1024)).decode()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        refused = f"http://127.0.0.1:{probe.getsockname()[1]}/jobs"
    started = time.monotonic()
    assert submit(refused, body)["success"] is False
    whole = time.monotonic() - started

    server = serve(status=201, body='{"job_id": "j"}')
    alarm(whole / 4, raise_interrupted)
    started = time.monotonic()
    with pytest.raises(Interrupted):
        submit(server.url, body)
    assert time.monotonic() - started < max(whole * 3 / 4, whole / 4 + 0.5)
    assert server.connections() == 0


def test_a_handler_that_does_not_raise_runs_during_the_wait(serve, alarm):
    server = serve(status=201, body='{"job_id": "slow"}', delay=0.8)
    handled = []
    alarm(0.2, lambda signum, frame: handled.append(time.monotonic()))
    outcome = submit(server.url)
    returned = time.monotonic()
    assert outcome == {"success": True, "job_id": "slow"}
    assert len(handled) == 1 and handled[0] < returned - 0.2


def test_a_submission_on_another_thread_is_not_interrupted(serve, alarm):
    """The handler runs on the main thread and its exception is raised there; the submission on
    the other thread goes on to its outcome."""
    server = serve(status=201, body='{"job_id": "late"}', delay=0.8)
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(submit(server.url)))
    alarm(0.2, raise_interrupted)
    worker.start()
    with pytest.raises(Interrupted):
        time.sleep(10)
    assert wait_for(lambda: outcome, 10)
    worker.join()
    assert outcome == [{"success": True, "job_id": "late"}]


def test_repeated_interrupted_submissions_leave_nothing_behind(serve, unanswered_url, alarm, resources_after_rounds):
    server = serve(mode="silent")

    def interrupted(url):
        def call():
            alarm(0.1, raise_interrupted)
            with pytest.raises(Interrupted):
                submit(url)

        return call

    resources_after_rounds([interrupted(server.url), interrupted(unanswered_url)], rounds=15)
    assert wait_for(lambda: sum(event["event"] == "closed" for event in server.events()) == 16)
