#!/usr/bin/env python3
"""The Windows server under Wine, checked from outside over loopback.

usage: smoke_test.py TRELVIK_API_EXE CONF_DIR WORLD_READER WORK_DIR

Starts the program in WORK_DIR, which gets a copy of CONF_DIR as conf/, then checks: GET "/"
gives the title; a POST "/block" shows in "/updates" a few ticks later; GET "/world" gives 200
with a body the Linux reader (WORLD_READER, reading standard input) accepts; a console
interrupt ends the program with exit status 0. Wine turns SIGINT sent to the process into the
console's Ctrl-C event, as a terminal's Ctrl-C would.
"""
import http.client
import json
import signal
import subprocess
import sys
import time

import wine_server
from wine_server import fail

TITLE = b"Trelvik World API Server"


def request(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", 8080, timeout=10)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    connection.request(method, path, body=None if body is None else json.dumps(body),
                       headers=headers)
    reply = connection.getresponse()
    data = reply.read()
    connection.close()
    return reply.status, data


def update_cells(reply):
    """(x, y, z, to_z, block id) of each change in an "/updates" reply."""
    _, updates = reply
    for update in updates:
        if isinstance(update, dict):
            yield (update["x"], update["y"], update["z"], update["to_z"], update["block"]["id"])
        else:
            tick, block, x, y, z, to_z = update
            yield (x, y, z, to_z, block["id"] if isinstance(block, dict) else block[0])


def main():
    exe, conf, reader, work = sys.argv[1:5]
    server, log = wine_server.start(exe, conf, work)
    try:
        status, body = wine_server.wait_until_answering(server, log, lambda: request("GET", "/"))
        if status != 200 or body != TITLE:
            fail(f"GET / gave {status} {body!r}", log)
        print("ok: GET / gives the title")

        _, body = request("GET", "/updates", {"tick": 0})
        since = json.loads(body)[0]
        cell = {"x": 3, "y": 4, "z": 120}
        status, body = request("POST", "/block",
                               {"block": {"id": 6, "effects": []}, "position": cell})
        if status != 200:
            fail(f"POST /block gave {status} {body!r}", log)
        seen = False
        for _ in range(50):
            time.sleep(0.1)
            status, body = request("GET", "/updates", {"tick": since})
            seen = any(x == 3 and y == 4 and z <= 120 <= to_z and block == 6
                       for x, y, z, to_z, block in update_cells(json.loads(body)))
            if seen:
                break
        if not seen:
            fail(f"the posted block is not in /updates: {body[:500]!r}", log)
        print("ok: a posted block shows in /updates")

        status, body = request("GET", "/world", {"position": {"x": 0, "y": 0, "z": 0}})
        if status != 200:
            fail(f"GET /world gave {status}", log)
        read = subprocess.run([reader], input=body, capture_output=True)
        if read.returncode != 0 or int(read.stdout or 0) == 0:
            fail(f"the Linux reader refused the /world reply: {read.stderr!r}", log)
        print(f"ok: GET /world gives {len(body)} bytes, {int(read.stdout)} columns the reader accepts")

        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the server did not end within 30 s of the console interrupt", log)
        if status != 0:
            fail(f"the console interrupt ended the server with status {status}", log)
        print("ok: the console interrupt ends the server with status 0")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
