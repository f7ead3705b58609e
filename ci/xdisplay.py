#!/usr/bin/env python3
"""The virtual X display that the window trials share (a CTest fixture).

    xdisplay.py start STATE_DIR   start Xvfb on the first free display; its
                                  number goes to STATE_DIR/display
    xdisplay.py stop STATE_DIR    end it
    xdisplay.py with STATE_DIR COMMAND...
                                  run COMMAND on that display (the wine
                                  session of the wine window trial)

Xvfb lives at most LIMIT_S seconds, whatever becomes of the tests. Trials
that run side by side each start one: one Xvfb starts at a time (a lock of
the user's in the temporary folder), and a display counts as started once a
client can connect to it.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

import bounded

LIMIT_S = 3600
START_LIMIT_S = 30


def display_of(state):
    """The DISPLAY value of the fixture's display, or None."""
    try:
        with open(os.path.join(state, "display")) as f:
            return ":" + f.read().strip()
    except OSError:
        return None


def connects(number):
    """Whether a client can connect to display number, as libxcb first
    tries: the abstract socket."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        try:
            client.connect(f"\0/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)
    # The lock is the user's, in the temporary folder: the native and the
    # wine window trials may run side by side.
    path = os.path.join(tempfile.gettempdir(), f"voltrim-xvfb-start-{os.getuid()}.lock")
    with os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW, 0o600), "a") as lock:
        bounded.lock(lock, START_LIMIT_S, "another trial's Xvfb to start (the lock one start at a time holds)")
        start_locked(state)


def start_locked(state):
    number_file = os.path.join(state, "number")
    log_path = os.path.join(state, "xvfb.log")
    # -displayfd: Xvfb takes the first free display and writes its number
    # once it serves, so another display on the machine is no obstacle. It
    # writes into a file, which no reader can close on it.
    with open(number_file, "wb") as number, open(log_path, "wb") as log:
        process = subprocess.Popen(
            ["timeout", "--kill-after=10", str(LIMIT_S), "Xvfb", "-displayfd", str(number.fileno()), "-screen", "0",
             "1280x800x24", "-nolisten", "tcp"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            pass_fds=(number.fileno(),), start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(str(process.pid))

    def served():
        with open(number_file) as f:
            text = f.read()
        if process.poll() is not None:
            with open(log_path) as f:
                raise bounded.Failed(f"Xvfb ended with status {process.returncode}:\n{f.read()}")
        return text.strip() if text.endswith("\n") else None

    number = bounded.wait_for(served, START_LIMIT_S, "Xvfb to write the number of the display it serves")
    bounded.wait_for(lambda: connects(number) or (process.poll() is not None and served()), START_LIMIT_S,
                     f"display :{number} to take a client")
    with open(os.path.join(state, "display"), "w") as f:
        f.write(number)
    bounded.say("xdisplay", f"Xvfb serves :{number} (process {process.pid}, at most {LIMIT_S} s)")


def stop(state):
    try:
        with open(os.path.join(state, "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    bounded.stop_daemon(pid)
    for name in ("pid", "display"):
        try:
            os.remove(os.path.join(state, name))
        except OSError:
            pass
    bounded.say("xdisplay", f"Xvfb (process {pid}) ended")


def run_with(state, argv):
    display = display_of(state)
    if not display:
        raise bounded.Failed(f"no virtual display in {state}")
    os.environ["DISPLAY"] = display
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "with":
        bounded.main("xdisplay", lambda: run_with(sys.argv[2], sys.argv[3:]))
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    bounded.main("xdisplay", lambda: (start if sys.argv[1] == "start" else stop)(sys.argv[2]))
