"""Which failed submissions to try again, when, and how fast new ones may start.

A failure that may pass on a later try (the service could not be reached, the connection was
reset, the exchange timed out, or the service answered 429, 502, 503 or 504) is retried after an
exponential back-off with full jitter: a random wait between 0 and min(cap, base * 2**n) before
try n + 1. Every other failure is final at once.
"""

from __future__ import annotations

import random
import re
import threading
import time
from dataclasses import dataclass

RETRYABLE_STATUSES = frozenset({429, 502, 503, 504})

# Texts of the HTTP client's failures that mean the exchange did not get through this time.
_CONNECT = ("Couldn't connect", "Failed to connect", "Connection refused")
_RESET = ("Connection reset", "Recv failure", "Send failure", "Empty reply from server", "Connection died")
_TIMEOUT = ("Timeout was reached", "timed out")

_HTTP_STATUS = re.compile(r"^HTTP error: (\d{3})\b")


@dataclass(frozen=True)
class Failure:
    kind: str  # for the summary: "could not connect", "connection reset", "HTTP 503", ...
    retryable: bool


def classify(error: str) -> Failure:
    """What a failed outcome's error text says."""
    if match := _HTTP_STATUS.match(error):
        status = int(match.group(1))
        return Failure(f"HTTP {status}", status in RETRYABLE_STATUSES)
    if error.startswith("Request failed: "):
        for words, kind in ((_CONNECT, "could not connect"), (_RESET, "connection reset"), (_TIMEOUT, "timed out")):
            if any(word in error for word in words):
                return Failure(kind, True)
        return Failure("request refused", False)
    if error.startswith("No job_id in response"):
        return Failure("answer without a job id", False)
    if error.startswith(("Failed to parse JSON", "Failed to read response")):
        return Failure("unreadable answer", False)
    if error.startswith("Analysis failed"):
        return Failure("analysis failed", False)
    return Failure("other", False)


@dataclass(frozen=True)
class Backoff:
    base: float = 1.0
    cap: float = 60.0

    def delay(self, retry: int) -> float:
        """The wait before retry number `retry` (0 for the first retry)."""
        return random.uniform(0.0, min(self.cap, self.base * (2.0 ** min(retry, 64))))


class StartRate:
    """At most `per_second` starts a second, spread evenly; unlimited when None. `wait` returns
    False when `stop` was set while it waited."""

    def __init__(self, per_second: float | None) -> None:
        self.interval = 1.0 / per_second if per_second else 0.0
        self._next = time.monotonic()
        self._lock = threading.Lock()

    def wait(self, stop: threading.Event) -> bool:
        if not self.interval:
            return not stop.is_set()
        with self._lock:
            now = time.monotonic()
            start = max(now, self._next)
            self._next = start + self.interval
        return not stop.wait(max(0.0, start - time.monotonic()))
