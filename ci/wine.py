#!/usr/bin/env python3
"""Windows programs under wine, each ended within a bound; and the wine
session that a stage's tests share (a CTest fixture).

    wine.py start            make the prefix if it is missing, and start the
                             session the tests share
    wine.py stop             end that session and everything in the prefix
    wine.py PROGRAM ARGS...  run PROGRAM under wine, bounded: the windows
                             preset's emulator, through which CTest starts
                             every test program

Only the program's own process is waited for, for at most
VOLTRIM_WINE_LIMIT_S seconds (default 240); then it is ended, reported as a
hang, and the prefix's wine processes at that moment are listed: what it
waited on. Its output goes through files (see bounded.py): a service that
wine starts on the program's behalf inherits the descriptors it is given.

A new prefix is a copy of the one wineboot makes, which is kept for each
wine version and set of DLL overrides in a machine-level cache (made there
the first time; a copy takes a second where wineboot takes ten). A cache
folder that users other than root and the caller could change is not used:
the prefix is then made by wineboot.

Environment: WINEPREFIX (required; the presets set it);
VOLTRIM_WINE_FRESH_PREFIX=1 makes start remove the prefix and make it anew;
VOLTRIM_WINE_CACHE (default /var/cache/voltrim-wine) the cache.
"""

import os
import re
import shutil
import stat
import sys
import time

import bounded

DEFAULT_LIMIT_S = 240
PREFIX_LIMIT_S = 300
SESSION_LIMIT_S = 120
COPY_LIMIT_S = 120
CACHE_LOCK_LIMIT_S = 600
DEFAULT_CACHE = "/var/cache/voltrim-wine"
KEEPER_LIFE_S = 3600
# Without the 32-bit part wine warns about syswow64; nothing here needs it.
NOISE = re.compile(r"wine: configuration in|syswow64|wine32 is missing|multiarch|dpkg --add-architecture|"
                   r"apt-get install wine32")


def environment():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        raise bounded.Failed("WINEPREFIX is not set")
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # No Mono or Gecko to offer for installing in a fresh prefix.
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.pop("WAYLAND_DISPLAY", None)
    return prefix, env


def prefix_processes(prefix):
    return bounded.processes_waiting(f"WINEPREFIX={prefix}")


def quiet(text):
    return "".join(line for line in text.splitlines(keepends=True) if not NOISE.search(line))


def keeper_file(prefix):
    return prefix.rstrip("/") + ".keeper-pid"


def stop_session(prefix, env):
    try:
        with open(keeper_file(prefix)) as f:
            bounded.stop_daemon(int(f.read()))
        os.remove(keeper_file(prefix))
    except (OSError, ValueError):
        pass
    if not os.path.isdir(prefix):
        return
    bounded.run(["wineserver", "-k"], 30, env=env)
    waited = bounded.run(["wineserver", "-w"], 30, env=env)
    if waited.hung:
        bounded.say("wine", f"wine processes of {prefix} still run after 30 s:\n{prefix_processes(prefix)}")


def make_prefix(prefix, env):
    """A new prefix made by wineboot, its first session ended."""
    env = dict(env, WINEPREFIX=prefix)
    os.makedirs(os.path.dirname(prefix.rstrip("/")), exist_ok=True)
    made = bounded.run(["wineboot", "--init"], PREFIX_LIMIT_S, env=env,
                       on_hang=lambda pid: "this prefix's processes then:\n" + prefix_processes(prefix))
    if made.status != 0:
        raise bounded.Failed(f"making the prefix {prefix} failed (status {made.status}):\n{quiet(made.err)}")
    # The session that made the prefix ends with a second set of system
    # services starting beside the first; some seconds later that set's
    # HID bus takes wine's virtual mouse and keyboard away from SetupAPI.
    # So that session is let end, and the tests run in a new one.
    if bounded.run(["wineserver", "-w"], SESSION_LIMIT_S, env=env).hung:
        raise bounded.Hang(f"the session that made the prefix did not end within {SESSION_LIMIT_S} s; "
                           f"its processes:\n{prefix_processes(prefix)}")


def untrusted(path):
    """Why the cache folder path cannot be trusted with programs that we run,
    or None. It, and every folder above it, must belong to root or the
    caller, and so must every link on the way to it; no one else may write
    the folder itself, nor a folder above it unless that one is sticky (as
    /tmp is), where others can add but not replace."""
    me = os.getuid()
    here = "/"
    for part in os.path.abspath(path).split("/")[1:]:
        here = os.path.join(here, part)
        st = os.lstat(here)
        if stat.S_ISLNK(st.st_mode) and st.st_uid not in (0, me):
            return f"{here} is a link of user {st.st_uid}'s"
    here = os.path.realpath(path)
    folder = True
    while True:
        st = os.stat(here)
        if st.st_uid not in (0, me):
            return f"{here} belongs to user {st.st_uid}"
        if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH) and (folder or not st.st_mode & stat.S_ISVTX):
            return f"{here} can be written by its group or by everyone"
        if here == "/":
            return None
        here = os.path.dirname(here)
        folder = False


def untrusted_lock(lock):
    """Why the cache's lock cannot be trusted, or None (also when it is yet
    to be made)."""
    try:
        st = os.lstat(lock)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(st.st_mode) or st.st_uid not in (0, os.getuid()):
        return f"{lock} is not a file of root's or the caller's"
    if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return f"{lock} can be written by its group or by everyone"
    return None


def cached_prefix(env):
    """The cache's prefix for this wine and these DLL overrides, made there
    if it is missing; None where there is no cache to trust."""
    root = os.environ.get("VOLTRIM_WINE_CACHE", DEFAULT_CACHE)
    lock_path = os.path.join(root, ".lock")
    try:
        os.makedirs(root, mode=0o755, exist_ok=True)
        problem = untrusted(root) or untrusted_lock(lock_path)
    except OSError as error:
        problem = str(error)
    if problem:
        bounded.say("wine", f"no prefix cache ({problem}): wineboot makes the prefix")
        return None
    version = bounded.run(["wine", "--version"], 60, env=env).out.strip()
    key = re.sub(r"[^A-Za-z0-9.~+-]+", "-", f"{version} {env.get('WINEDLLOVERRIDES', '')}").strip("-")
    cached = os.path.join(root, f"prefix-{key}")
    with open(lock_path, "a") as lock:
        bounded.lock(lock, CACHE_LOCK_LIMIT_S, f"the lock of the prefix cache {root}")
        if not os.path.isfile(os.path.join(cached, "system.reg")):
            started = time.monotonic()
            partial = cached + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            make_prefix(partial, env)
            shutil.rmtree(cached, ignore_errors=True)
            os.rename(partial, cached)
            bounded.say("wine", f"prefix for the cache {cached} made in {time.monotonic() - started:.0f} s")
    return cached


def start_session(prefix, env):
    stop_session(prefix, env)
    started = time.monotonic()
    if os.environ.get("VOLTRIM_WINE_FRESH_PREFIX") == "1" and os.path.isdir(prefix):
        shutil.rmtree(prefix)
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        cached = cached_prefix(env)
        if cached:
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(os.path.dirname(prefix.rstrip("/")), exist_ok=True)
            copied = bounded.run(["cp", "-a", cached, prefix], COPY_LIMIT_S)
            if copied.hung or copied.status != 0:
                raise bounded.Failed(f"copying the prefix {cached} to {prefix} failed:\n{copied.err}")
            bounded.say("wine", f"prefix {prefix} copied from {cached} in {time.monotonic() - started:.0f} s")
        else:
            make_prefix(prefix, env)
            bounded.say("wine", f"prefix {prefix} made in {time.monotonic() - started:.0f} s")
    # The keeper is the session's first process, so the services that wine
    # starts with the session inherit its descriptors (none that anyone waits
    # on), not a test's; and as long as it waits on its input, the session
    # and its services stay up from one test program to the next.
    keeper = bounded.start_daemon(["sh", "-c", f"sleep {KEEPER_LIFE_S} | exec wine cmd.exe"],
                                  os.devnull, KEEPER_LIFE_S + 10, env=env)
    with open(keeper_file(prefix), "w") as f:
        f.write(str(keeper))
    # The session is up once a program can start and end in it.
    ready = bounded.run(["wine", "cmd.exe", "/c", "exit"], SESSION_LIMIT_S, env=env,
                        on_hang=lambda pid: "this prefix's processes then:\n" + prefix_processes(prefix))
    if ready.hung:
        raise bounded.Hang(f"no program ended in the new session within {SESSION_LIMIT_S} s:\n{ready.err}")
    if ready.status != 0:
        raise bounded.Failed(f"the wine session did not start (status {ready.status}):\n{quiet(ready.err)}")
    bounded.say("wine", f"session of {prefix} up in {time.monotonic() - started:.0f} s")


def run_program(argv, prefix, env):
    limit_s = float(os.environ.get("VOLTRIM_WINE_LIMIT_S", DEFAULT_LIMIT_S))
    result = bounded.run(["wine"] + argv, limit_s, env=env,
                         on_hang=lambda pid: "this prefix's wine processes then:\n" + prefix_processes(prefix))
    sys.stdout.write(result.out)
    sys.stdout.flush()
    sys.stderr.write(quiet(result.err))
    if result.hung:
        print(f"wine: HANG: {' '.join(argv)} did not end within {limit_s:g} s and was ended", file=sys.stderr)
        return 124
    if result.status != 0 and not result.out:
        print(f"wine: {' '.join(argv)} printed nothing and ended with status {result.status}", file=sys.stderr)
    return result.status


def main(args):
    prefix, env = environment()
    if args == ["start"]:
        start_session(prefix, env)
        return 0
    if args == ["stop"]:
        stop_session(prefix, env)
        return 0
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    return run_program(args, prefix, env)


if __name__ == "__main__":
    bounded.main("wine", lambda: main(sys.argv[1:]))
