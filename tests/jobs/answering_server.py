"""A scripted HTTP server for the submission tests, run as its own process.

    python answering_server.py ANSWER_JSON RECORD_FILE

Listens on an ephemeral port of 127.0.0.1 and prints the port on the first line of its output.
Every connection is appended to RECORD_FILE as one JSON line ({"event": "connection"}); every
request it reads in full as {"event": "request", "method", "path", "headers", "body"} (body in
Base64), before it answers. ANSWER_JSON says how to answer every request:

    status, reason           the status line (the reason is deliberately not a standard one)
    headers                  a list of [name, value] pairs; Content-Length is added unless
                             the mode sends its own framing
    body / body_base64       the answer body, as text (encoded UTF-8) or as Base64 bytes
    delay                    seconds to wait before answering
    mode                     "answer" (default); "silent": never answer, and append
                             {"event": "closed"} when the client closes the connection; "stall":
                             send the head of the answer, then nothing; "reset": send the head and
                             part of the body, then reset the connection; "endless": send body
                             bytes until the client goes away; "sized": a body of `size` bytes
    tls                      {"cert": PATH, "key": PATH}: serve HTTPS

The process ends by itself after `lifetime` seconds (default 30).
"""

from __future__ import annotations

import base64
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


def record(path: str, entry: dict, lock=threading.Lock()) -> None:
    with lock, open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def read_request(conn: socket.socket) -> dict | None:
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    request_line, *header_lines = head.decode("latin-1").split("\r\n")
    method, path, _ = request_line.split(" ", 2)
    headers = [line.split(":", 1) for line in header_lines]
    headers = [[name, value.strip()] for name, value in headers]
    length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
    if any(n.lower() == "expect" and v.lower() == "100-continue" for n, v in headers):
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return {"method": method, "path": path, "headers": headers, "body": base64.b64encode(rest).decode()}


def answer_head(answer: dict, body_length: int | None) -> bytes:
    lines = [f"HTTP/1.1 {answer.get('status', 200)} {answer.get('reason', 'Scripted')}"]
    lines += [f"{name}: {value}" for name, value in answer.get("headers", [])]
    if body_length is not None:
        lines.append(f"Content-Length: {body_length}")
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def answer_body(answer: dict) -> bytes:
    if "body_base64" in answer:
        return base64.b64decode(answer["body_base64"])
    return answer.get("body", "").encode("utf-8")


def serve(conn: socket.socket, answer: dict, record_file: str, deadline: float) -> None:
    request = read_request(conn)
    if request is None:
        return
    record(record_file, {"event": "request", **request})
    time.sleep(answer.get("delay", 0))
    mode = answer.get("mode", "answer")
    if mode == "silent":
        conn.settimeout(max(0.001, deadline - time.monotonic()))
        try:
            while conn.recv(65536):
                pass
        except TimeoutError:
            return
        except ConnectionResetError:
            pass
        record(record_file, {"event": "closed"})
    elif mode == "stall":
        conn.sendall(answer_head(answer, 100))
        time.sleep(max(0.0, deadline - time.monotonic()))
    elif mode == "reset":
        conn.sendall(answer_head(answer, 1000) + b'{"job_id": "')
        time.sleep(0.2)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif mode == "endless":
        conn.sendall(answer_head(answer, None))
        while time.monotonic() < deadline:
            conn.sendall(b"x" * 65536)
    elif mode == "sized":
        size = answer["size"]
        conn.sendall(answer_head(answer, size))
        block = b'{"job_id": "' + b"x" * 65536
        for start in range(0, size, len(block)):
            conn.sendall(block[: size - start])
    else:
        body = answer_body(answer)
        conn.sendall(answer_head(answer, len(body)) + body)


def handle(conn: socket.socket, answer: dict, record_file: str, deadline: float) -> None:
    try:
        serve(conn, answer, record_file, deadline)
    except OSError:
        pass  # the client went away, which several modes provoke
    finally:
        conn.close()


def main() -> None:
    answer = json.loads(sys.argv[1])
    record_file = sys.argv[2]
    deadline = time.monotonic() + answer.get("lifetime", 30)
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(0.2)
    context = None
    if "tls" in answer:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(answer["tls"]["cert"], answer["tls"]["key"])
    print(listener.getsockname()[1], flush=True)
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except TimeoutError:
            continue
        record(record_file, {"event": "connection"})
        conn.settimeout(None)
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=handle, args=(conn, answer, record_file, deadline), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
