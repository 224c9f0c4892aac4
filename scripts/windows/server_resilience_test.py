#!/usr/bin/env python3
"""The Windows server under Wine, under the loads that once stopped it serving or stopping.

usage: server_resilience_test.py TRELVIK_API_EXE CONF_DIR WORK_DIR

Starts the program in WORK_DIR, which gets a copy of CONF_DIR as conf/, then checks:
- a burst of connections that send GET "/world" and reset before the server takes them, each of
  which fails one accept, does not stop it accepting: a new GET "/" is answered after it;
- after a mix of "/world" readers, posts, such resets and idle connections held open, a console
  interrupt ends the program with exit status 0 once it has logged "HTTP server stopped".
Loopback only, bounded in count and time (well under two minutes). The patience of each wait
tells a program that stopped serving or stopping from one that is merely slow; the times taken
are printed. READING_S and POSTS in the environment change the size of the mix (defaults 10 and
4000; the full mix this guards against was 30 and 8000).
"""
import http.client
import json
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import wine_server
from wine_server import fail

PORT = 8080
TITLE = b"Trelvik World API Server"
WORLD_REQUEST = (b"GET /world HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 b"Content-Length: 32\r\n\r\n{\"position\":{\"x\":0,\"y\":0,\"z\":0}}")
RESETS = 1000
IDLE = 2000
READERS = 32
READING_S = int(os.environ.get("READING_S", 10))
POSTS = int(os.environ.get("POSTS", 4000))
POSTERS = 16
# Far above what a working server needs, far below what the faults cost (minutes, or forever).
ANSWER_PATIENCE_S = 20
STOP_PATIENCE_S = 30


def get_index(timeout):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        connection.request("GET", "/")
        reply = connection.getresponse()
        return reply.status, reply.read()
    finally:
        connection.close()


def probe(log, what):
    """A new client's GET "/" is answered; returns the seconds it took."""
    start = time.monotonic()
    try:
        status, body = get_index(ANSWER_PATIENCE_S)
    except OSError as error:
        fail(f"after {what}, GET / was not answered within {ANSWER_PATIENCE_S} s: {error}", log)
    if status != 200 or body != TITLE:
        fail(f"after {what}, GET / gave {status} {body!r}", log)
    return time.monotonic() - start


def reset_burst(count):
    """Connections that send GET "/world" and reset at once, as fast as they can be made."""
    for _ in range(count):
        client = socket.socket()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            client.connect(("127.0.0.1", PORT))
            client.sendall(WORLD_REQUEST)
        except OSError:
            pass
        client.close()


def read_worlds(until):
    while time.monotonic() < until:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
            connection.request("GET", "/world", WORLD_REQUEST.split(b"\r\n\r\n", 1)[1],
                               {"Content-Type": "application/json"})
            connection.getresponse().read()
            connection.close()
        except OSError:
            time.sleep(0.1)


def post_blocks(first, count, failures):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    for i in range(first, first + count):
        body = {"block": {"id": 6, "effects": []},
                "position": {"x": i % 64, "y": (i // 64) % 64, "z": 130}}
        try:
            connection.request("POST", "/block", json.dumps(body),
                               {"Content-Type": "application/json"})
            if connection.getresponse().read() is None:
                failures.append(i)
        except OSError:
            failures.append(i)
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    connection.close()


def open_idle(count):
    held = []
    for _ in range(count):
        try:
            held.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
        except OSError:
            break
    return held


def main():
    exe, conf, work = sys.argv[1:4]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server, log = wine_server.start(exe, conf, work)
    held = []
    try:
        wine_server.wait_until_answering(server, log, lambda: get_index(10))

        reset_burst(RESETS)
        took = max(probe(log, f"{RESETS} resets") for _ in range(5))
        print(f"ok: after {RESETS} connections reset before their accept, GET / is answered "
              f"(slowest of 5 in {took:.2f} s)")

        until = time.monotonic() + READING_S
        failures = []
        load = [threading.Thread(target=read_worlds, args=(until,)) for _ in range(READERS)]
        share = POSTS // POSTERS
        load += [threading.Thread(target=post_blocks, args=(i * share, share, failures))
                 for i in range(POSTERS)]
        for thread in load:
            thread.start()
        reset_burst(RESETS)
        held = open_idle(IDLE)
        for thread in load:
            thread.join()
        probe(log, "the mix")
        print(f"ok: served through {READERS} /world readers for {READING_S} s, {POSTS} posts, "
              f"{RESETS} resets and {len(held)} idle connections")

        start = time.monotonic()
        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=STOP_PATIENCE_S)
        except subprocess.TimeoutExpired:
            fail(f"the server did not end within {STOP_PATIENCE_S} s of the console interrupt",
                 log)
        took = time.monotonic() - start
        if status != 0:
            fail(f"the console interrupt ended the server with status {status}", log)
        with open(log, "rb") as text:
            if b"HTTP server stopped" not in text.read():
                fail("the server ended without its orderly stop", log)
        print(f"ok: after the mix the console interrupt ends the server in {took:.2f} s, "
              "with status 0 and its orderly stop")
    finally:
        for connection in held:
            connection.close()
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
