"""Programs that a stage starts, each ended within a bound.

Every driver in ci/ starts its programs through here, so that no stage can
hang: a program either ends by itself within its limit or is ended, and the
stage then says what it waited on. Output goes through files, never straight
into a pipe of the caller: a process that a program leaves behind (wine's
services, a daemon) may inherit those descriptors and hold them open long
after the program ended, and a reader waiting for their end would wait with
it.
"""

import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time


class Hang(Exception):
    """A wait that reached its bound; the message says what was waited on."""


class Failed(Exception):
    """A check of a stage that did not hold; the message says which and why."""


def say(driver, text):
    print(f"{driver}: {text}", flush=True)


def main(driver, body):
    """Runs body() and turns a Failed or a Hang into one line and status 1."""
    try:
        status = body()
    except Hang as hang:
        print(f"{driver}: HANG: {hang}", file=sys.stderr, flush=True)
        sys.exit(1)
    except Failed as failed:
        print(f"{driver}: FAILED: {failed}", file=sys.stderr, flush=True)
        sys.exit(1)
    sys.exit(status or 0)


def wait_for(condition, limit_s, what, poll_s=0.1):
    """Calls condition() until it returns something true, at most limit_s
    seconds; returns that value, or raises Hang naming what was waited on."""
    deadline = time.monotonic() + limit_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Hang(f"{what}: not within {limit_s:g} s")
        time.sleep(poll_s)


def lock(file, limit_s, what):
    """Takes an exclusive lock on the open file, waiting at most limit_s
    seconds for whoever holds it; raises Hang naming what was waited on.
    The lock goes with the file's closing."""
    def taken():
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
    wait_for(taken, limit_s, what, poll_s=0.2)


class Result:
    def __init__(self, status, out, err, seconds):
        self.status = status  # the exit code, 128 + N for signal N, None for a hang
        self.out = out
        self.err = err
        self.seconds = seconds

    @property
    def hung(self):
        return self.status is None


def _status(returncode):
    return 128 - returncode if returncode < 0 else returncode


def run(argv, limit_s, env=None, cwd=None, stdin_bytes=None, on_hang=None):
    """Runs argv with its output into files and waits for its own process
    alone, at most limit_s seconds. At the limit on_hang(pid) is asked what
    the program waits on (its text goes into err), the program's process
    group is ended, and the result's status is None."""
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as stdin:
        if stdin_bytes is not None:
            stdin.write(stdin_bytes)
            stdin.seek(0)
        process = subprocess.Popen(argv, stdin=stdin if stdin_bytes is not None else subprocess.DEVNULL,
                                   stdout=out, stderr=err, env=env, cwd=cwd, start_new_session=True)
        status = None
        note = ""
        try:
            status = _status(process.wait(timeout=limit_s))
        except subprocess.TimeoutExpired:
            note = on_hang(process.pid) if on_hang else ""
            end_group(process)
        out.seek(0)
        err.seek(0)
        text_out = out.read().decode("utf-8", "replace")
        text_err = err.read().decode("utf-8", "replace")
        if status is None:
            text_err += f"\n[ended after {limit_s:g} s without ending by itself]\n{note}"
        return Result(status, text_out, text_err, time.monotonic() - started)


def end_group(process, grace_s=3):
    """Ends a process started in a session of its own, and all it started there."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=grace_s)
            return
        except subprocess.TimeoutExpired:
            continue


def start_daemon(argv, log_path, limit_s, env=None, cwd=None):
    """Starts a program that outlives the test that starts it (a fixture's
    display, wine session or guest): in a session of its own, its output
    into log_path, never into the test's output (CTest would wait for the
    end of that), and ended by coreutils' timeout after limit_s seconds
    whatever becomes of the tests. Returns its process id, which is also its
    process group's."""
    with open(log_path, "ab") as log:
        process = subprocess.Popen(["timeout", "--kill-after=10", str(int(limit_s))] + list(argv),
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env, cwd=cwd,
                                   start_new_session=True)
    return process.pid


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that ended stays a zombie until it is waited for.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def is_daemon(pid):
    """Whether pid is still a daemon that start_daemon started (and not
    another process that got its number since)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0] == b"timeout" and alive(pid)
    except OSError:
        return False


def stop_daemon(pid, grace_s=10):
    """Ends a daemon's process group: TERM, then KILL after grace_s seconds."""
    if not is_daemon(pid):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace_s
    while time.monotonic() < deadline:
        if not alive(pid):
            return
        time.sleep(0.1)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def processes_waiting(match):
    """One line per process whose environment or command line holds match:
    pid, state, the kernel function it waits in, its command. What a hang
    report lists."""
    lines = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{entry}/wchan") as f:
                wchan = f.read()
        except OSError:
            continue
        if match.encode() in environ or match in cmdline:
            lines.append(f"  {entry} {state} wchan={wchan} {cmdline[:160]}")
    return "\n".join(lines)
