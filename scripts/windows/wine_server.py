"""Running the Windows server under Wine for the checks in this folder."""
import os
import shutil
import subprocess
import sys
import time


def fail(message, log):
    """Ends the check with the message and the end of the server's log."""
    print(f"FAIL: {message}", file=sys.stderr)
    with open(log, "rb") as text:
        print(text.read()[-3000:].decode(errors="replace"), file=sys.stderr)
    sys.exit(1)


def start(exe, conf, work):
    """Starts EXE in a fresh WORK, which gets a copy of CONF as conf/; (process, log path)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(conf, os.path.join(work, "conf"))
    shutil.copy(exe, os.path.join(work, "trelvik_api.exe"))
    log = os.path.join(work, "server.log")
    with open(log, "wb") as out:
        # The wine launcher execs the loader, so this pid is the Windows process itself.
        server = subprocess.Popen(["wine", "trelvik_api.exe"], cwd=work, stdout=out, stderr=out,
                                  stdin=subprocess.DEVNULL)
    return server, log


def wait_until_answering(server, log, ask):
    """Calls ASK until it raises no OSError; the first start under Wine can take a while."""
    deadline = time.monotonic() + 120
    while True:
        try:
            return ask()
        except OSError:
            if server.poll() is not None:
                fail(f"the server ended at start with status {server.returncode}", log)
            if time.monotonic() > deadline:
                fail("the server did not answer within 120 s", log)
            time.sleep(0.5)
