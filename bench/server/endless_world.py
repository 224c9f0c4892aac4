#!/usr/bin/env python3
"""A fake world server for mix 10 of hostile_numbered.sh: "/world" is answered with a chunked
body of column entries that never ends, "/updates" with an empty list, anything else with 404.
It stops by itself after SECONDS; each "/world" transfer that ends prints how much of "/world"
has gone out so far.

usage: endless_world.py PORT SECONDS
"""
import socket
import sys
import threading
import time

ENTRY = b'[0,0,{"line":[{"item":{"id":1,"effects":[]},"start":-2147483648}]}],'
PIECE = ENTRY * ((1 << 20) // len(ENTRY))  # about 1 MiB
sent = 0
sent_lock = threading.Lock()


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def read_request(conn):
    """The request's path once its head and body are in; None when the peer goes first."""
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(65536)
        if not part:
            return None
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        part = conn.recv(65536)
        if not part:
            return None
        body += part
    return head.split(b" ")[1]


def serve(conn, stop_at):
    global sent
    with conn:
        path = read_request(conn)
        if path is None:
            return
        if path != b"/world":
            body = b"[1,[]]" if path == b"/updates" else b""
            status = b"200 OK" if path == b"/updates" else b"404 Not Found"
            conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n" + chunk(b"["))
        piece = chunk(PIECE)
        try:
            while time.monotonic() < stop_at:
                conn.sendall(piece)
                with sent_lock:
                    sent += len(PIECE)
        except OSError:
            pass  # the client gave up
        with sent_lock:
            print("RESULT world_mb=%d" % (sent >> 20), flush=True)


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    stop_at = time.monotonic() + seconds
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    listener.settimeout(0.2)
    while time.monotonic() < stop_at:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(max(1.0, stop_at - time.monotonic()))
        threading.Thread(target=serve, args=(conn, stop_at), daemon=True).start()


if __name__ == "__main__":
    main()
