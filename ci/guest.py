#!/usr/bin/env python3
"""The real-kernel stage's guests: a Debian kernel in qemu (plain emulation,
one processor) with a busybox initramfs that tools/kernel-test/make-guest.sh
builds, and the line to the agent in each (tools/kernel-test/guest_agent.cpp).

    guest.py boot GUEST INITRAMFS KERNEL MEMORY   (the fixture that boots it)
    guest.py poweroff GUEST                       (the fixture's end)
    guest.py run GUEST PROGRAM ARGS...            run PROGRAM in the guest
                                                  (/ and its file name) and
                                                  end as it ends

GUEST names the guest (hidraw, wine, browser); its state (the socket, qemu's process,
its console) lies in VOLTRIM_GUEST_DIR/GUEST (the stage sets it). The console
is kept for a person to read and never judged: every result comes back
through the agent, one request at a time.
"""

import os
import socket
import sys
import tempfile
import time

import bounded

DRIVER = "guest"
# Plain emulation on a busy machine boots in tens of seconds; the wine
# guest starts wine before its agent serves.
BOOT_LIMIT_S = {"hidraw": 600, "wine": 900, "browser": 900}
# A guest ends with its stage at the latest.
LIFE_S = 3600
POWEROFF_LIMIT_S = 60
RUN_LIMIT_S = 300
# The longest one read waits in the guest before it answers.
READ_SLICE_MS = 500


def state_dir(guest):
    root = os.environ.get("VOLTRIM_GUEST_DIR")
    if not root:
        raise bounded.Failed("VOLTRIM_GUEST_DIR is not set")
    return os.path.join(root, guest)


def console_tail(guest, lines=40):
    try:
        with open(os.path.join(state_dir(guest), "console.log"), "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r", "")
    except OSError:
        return "(no console)"
    return "\n".join(text.splitlines()[-lines:])


class Agent:
    """The line to a guest's agent. One request at a time, each answered
    within its bound."""

    def __init__(self, guest, limit_s=30):
        self.guest = guest
        path_file = os.path.join(state_dir(guest), "socket")
        try:
            with open(path_file) as f:
                path = f.read().strip()
        except OSError:
            raise bounded.Failed(f"the {guest} guest is not up: no {path_file} (its boot fixture makes it)")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(limit_s)
        try:
            self.sock.connect(path)
        except OSError as error:
            raise bounded.Failed(f"cannot reach the {guest} guest at {path}: {error}")
        self.buffer = b""
        self.seq = int(time.time() * 1000) % 1000000

    def close(self):
        self.sock.close()

    def request(self, verb, fields=(), limit_s=30):
        """Sends one request and returns the fields of its answer."""
        self.seq += 1
        line = " ".join([str(self.seq), verb] + [str(f) for f in fields]) + "\n"
        self.sock.settimeout(limit_s)
        deadline = time.monotonic() + limit_s
        try:
            self.sock.sendall(line.encode())
            while True:
                end = self.buffer.find(b"\n")
                if end >= 0:
                    answer = self.buffer[:end].decode("ascii", "replace").split()
                    self.buffer = self.buffer[end + 1:]
                    # What the line carried before this request is not its answer.
                    if answer and answer[0] == str(self.seq):
                        return answer[1:]
                    continue
                if time.monotonic() >= deadline:
                    raise socket.timeout()
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise bounded.Failed(f"the {self.guest} guest closed the line during \"{verb}\"; "
                                         f"its console ends:\n{console_tail(self.guest)}")
                self.buffer += chunk
        except socket.timeout:
            raise bounded.Hang(f"the {self.guest} guest's agent did not answer \"{verb}\" within {limit_s:g} s; "
                               f"its console ends:\n{console_tail(self.guest)}")

    def spawn(self, argv, user="root", env=()):
        fields = [hexed(user), hexed(str(len(env)))] + [hexed(e) for e in env] + [hexed(a) for a in argv]
        answer = self.request("spawn", fields)
        if answer[0] != "ok":
            raise bounded.Failed(f"the {self.guest} guest cannot start {argv[0]}: {unhexed(answer[1])}")
        return int(answer[1])

    def read(self, pid, wait_ms):
        """What pid printed since the last read, and its status (None while it runs)."""
        answer = self.request("read", [pid, wait_ms], limit_s=wait_ms / 1000 + 30)
        if answer[0] != "out":
            raise bounded.Failed(f"the {self.guest} guest knows no program {pid}")
        output = unhexed(answer[2]) if len(answer) > 3 else ""
        state = answer[-1]
        return output, (int(state.split(":")[1]) if state.startswith("exited:") else None)

    def kill(self, pid, signal_number):
        self.request("kill", [pid, signal_number])


def hexed(text):
    return text.encode("utf-8", "surrogateescape").hex()


def unhexed(text):
    return bytes.fromhex(text).decode("utf-8", "replace")


class GuestProcess:
    """A program that runs in the guest, with what it printed so far."""

    def __init__(self, agent, argv, user="root", env=()):
        self.agent = agent
        self.argv = argv
        self.pid = agent.spawn(argv, user, env)
        self.output = ""
        self.status = None

    def poll(self, wait_ms=0):
        if self.status is None:
            more, self.status = self.agent.read(self.pid, wait_ms)
            self.output += more
        return self.status

    def wait(self, limit_s):
        """Waits at most limit_s for the end; returns the status, None if it
        still ran (it is then ended)."""
        deadline = time.monotonic() + limit_s
        while self.poll(min(READ_SLICE_MS, max(0, int((deadline - time.monotonic()) * 1000)))) is None:
            if time.monotonic() >= deadline:
                self.agent.kill(self.pid, 9)
                self.poll(2000)
                return None
        return self.status


def boot(guest, initramfs, kernel, memory):
    state = state_dir(guest)
    os.makedirs(state, exist_ok=True)
    poweroff(guest, quiet=True)
    # A socket's path may hold at most 107 bytes: it lies in a short folder.
    sock_dir = tempfile.mkdtemp(prefix=f"voltrim-{guest}-")
    sock = os.path.join(sock_dir, "agent.sock")
    console = os.path.join(state, "console.log")
    if os.path.exists(console):
        os.remove(console)
    started = time.monotonic()
    pid = bounded.start_daemon(
        ["qemu-system-x86_64", "-display", "none", "-monitor", "none", "-no-reboot", "-smp", "1", "-m", memory,
         "-nic", "none", "-kernel", kernel, "-initrd", initramfs,
         "-append", f"console=ttyS0 quiet panic=-1 VOLTRIM_GUEST={guest}",
         "-serial", f"file:{console}",
         "-chardev", f"socket,id=agent,path={sock},server=on,wait=off", "-serial", "chardev:agent"],
        os.path.join(state, "qemu.log"), LIFE_S)
    for name, value in (("qemu-pid", pid), ("socket", sock)):
        with open(os.path.join(state, name), "w") as f:
            f.write(str(value))
    bounded.wait_for(lambda: os.path.exists(sock) or not bounded.alive(pid) and qemu_gone(guest, pid), 60,
                     f"qemu to open {sock}")

    def answers():
        if not bounded.alive(pid):
            qemu_gone(guest, pid)
        try:
            agent = Agent(guest, limit_s=5)
            try:
                return agent.request("hello", limit_s=5)
            finally:
                agent.close()
        except (bounded.Hang, bounded.Failed):
            return None

    try:
        uptime = bounded.wait_for(answers, BOOT_LIMIT_S[guest], f"the {guest} guest's agent to answer", poll_s=1)
    except bounded.Hang as hang:
        raise bounded.Hang(f"{hang}; its console ends:\n{console_tail(guest)}")
    bounded.say(DRIVER, f"the {guest} guest serves after {time.monotonic() - started:.0f} s "
                        f"({uptime[1]} s of its own uptime); console in {console}")


def qemu_gone(guest, pid):
    with open(os.path.join(state_dir(guest), "qemu.log"), errors="replace") as f:
        said = f.read()
    raise bounded.Failed(f"qemu ended before the {guest} guest served; qemu said:\n{said}\n"
                         f"the console ends:\n{console_tail(guest)}")


def poweroff(guest, quiet=False):
    state = state_dir(guest)
    try:
        with open(os.path.join(state, "qemu-pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        agent = Agent(guest, limit_s=10)
        agent.request("poweroff", limit_s=10)
        agent.close()
    except (bounded.Hang, bounded.Failed):
        pass
    try:
        bounded.wait_for(lambda: not bounded.alive(pid), POWEROFF_LIMIT_S, f"the {guest} guest to power off")
    except bounded.Hang as hang:
        bounded.say(DRIVER, f"{hang}; ending qemu")
    bounded.stop_daemon(pid)
    try:
        with open(os.path.join(state, "socket")) as f:
            sock = f.read().strip()
        os.remove(sock)
        os.rmdir(os.path.dirname(sock))
    except OSError:
        pass
    for name in ("qemu-pid", "socket"):
        try:
            os.remove(os.path.join(state, name))
        except OSError:
            pass
    if not quiet:
        bounded.say(DRIVER, f"the {guest} guest is off; its console: {os.path.join(state, 'console.log')}")


def run(guest, argv):
    """Runs a program of the host's build in the guest, where the initramfs
    holds it at / and its file name; its output and status are this one's."""
    program = "/" + os.path.basename(argv[0])
    agent = Agent(guest)
    limit_s = float(os.environ.get("VOLTRIM_GUEST_LIMIT_S", RUN_LIMIT_S))
    process = GuestProcess(agent, [program] + argv[1:])
    deadline = time.monotonic() + limit_s
    while process.status is None:
        before = len(process.output)
        process.poll(READ_SLICE_MS)
        sys.stdout.write(process.output[before:])
        sys.stdout.flush()
        if process.status is None and time.monotonic() >= deadline:
            agent.kill(process.pid, 9)
            raise bounded.Hang(f"{program} in the {guest} guest did not end within {limit_s:g} s")
    agent.close()
    return process.status


def main(args):
    if len(args) == 5 and args[0] == "boot":
        return boot(*args[1:])
    if len(args) == 2 and args[0] == "poweroff":
        return poweroff(args[1])
    if len(args) >= 3 and args[0] == "run":
        return run(args[1], args[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    bounded.main(DRIVER, lambda: main(sys.argv[1:]))
