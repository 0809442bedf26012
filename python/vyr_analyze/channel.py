"""Messages between the command's process and its workers over a pipe.

A message is a small pickled header and a payload of raw bytes (a JSON Lines record). The
receiving side reads every message into one reused buffer: at hundreds of megabytes of records,
a fresh buffer per message costs more in page faults than the copying itself.
"""

from __future__ import annotations

import os
import pickle
import select
import struct
from typing import Any

_PREFIX = struct.Struct("<IQ")  # header length, payload length


def write_all(descriptor: int, data: bytes | memoryview) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def send(descriptor: int, header: Any, payload: bytes = b"") -> None:
    packed = pickle.dumps(header, protocol=pickle.HIGHEST_PROTOCOL)
    write_all(descriptor, _PREFIX.pack(len(packed), len(payload)) + packed)
    write_all(descriptor, payload)


def readable(source: Any) -> bool:
    """Whether a read from source (a descriptor or an object with fileno()) would not block: a
    message, or the other end closed. poll, unlike select, takes descriptors of any number."""
    poller = select.poll()
    poller.register(source, select.POLLIN)
    return bool(poller.poll(0))


class Receiver:
    def __init__(self, descriptor: int) -> None:
        self.descriptor = descriptor
        self.buffer = bytearray(1 << 16)

    def fileno(self) -> int:
        return self.descriptor

    def _read(self, size: int) -> memoryview:
        if len(self.buffer) < size:
            self.buffer = bytearray(max(size, 2 * len(self.buffer)))
        view = memoryview(self.buffer)[:size]
        done = 0
        while done < size:
            count = os.readv(self.descriptor, [view[done:]])
            if count == 0:
                raise EOFError("the pipe closed")
            done += count
        return view

    def receive(self) -> tuple[Any, memoryview]:
        """The next message's header and payload; the payload is valid until the next call.
        EOFError when the pipe closes, at or within a message."""
        header_size, payload_size = _PREFIX.unpack(self._read(_PREFIX.size))
        header = pickle.loads(self._read(header_size))
        return header, self._read(payload_size)
