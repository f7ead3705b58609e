#!/usr/bin/env python3
"""Runs one row of ci/cli.rows, the table of voltrim-cli as a user at a bench
runs it, with a launcher: where the program runs and what its chargers are.

    clirows.py --launcher L --work DIR [--program P] --setup
    clirows.py --launcher L --work DIR [--program P] --row NAME

Launchers:
  native        P (voltrim-cli) here, on simulated chargers
  wine          P (voltrim-cli.exe) under wine here, on simulated chargers
  hidraw-guest  /voltrim-cli in the hidraw guest, on uhid chargers
  wine-guest    /voltrim-cli.exe under wine in the wine guest, on uhid
                chargers that wine's HID bus reads

--setup makes the launcher's scratch folder with the payloads the rows
pack. A row starts its chargers, runs its command, unplugs the chargers and
judges what it saw; it prints each session as a terminal would show it and
ends with status 0 when every check of the row holds, else it names each
one that did not.
"""

import argparse
import os
import pwd
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

import bounded

DRIVER = "clirows"
HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "cli.rows")
# Beyond any command's own waits (--wait 60, an update of the large image
# in plain emulation).
RUN_LIMIT_S = 240
CHARGER_NODE_S = 20
CHARGER_END_S = 20
CHARGER_AFTER_S = 120
# payload name: its size; each also comes padded with 0xFF to a multiple of
# 16, as pack pads it and as the charger's flash must then hold it.
PAYLOADS = {"app.bin": 8184, "large.bin": 131064}
LIST_FIELDS = ("Line", "No-line", "File", "Makes", "Needs", "After")


def read_table(path=TABLE):
    """The rows, each a dict of field to value (a list for LIST_FIELDS and
    Line@N)."""
    rows = []
    row = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                row = None
                continue
            field, sep, value = line.partition(": ")
            if not sep:
                raise bounded.Failed(f"{path}:{number}: not a field: {line}")
            if field == "Row":
                row = {"Row": value}
                rows.append(row)
                continue
            if row is None:
                raise bounded.Failed(f"{path}:{number}: {field} before a Row")
            if field in LIST_FIELDS or field.startswith("Line@"):
                row.setdefault(field, []).append(value)
            else:
                row[field] = value
    return rows


class Process:
    """A command or a charger, with what it printed so far."""

    output = ""
    status = None

    def poll(self, wait_ms=0):
        raise NotImplementedError

    def wait(self, limit_s):
        deadline = time.monotonic() + limit_s
        while self.poll(200) is None:
            if time.monotonic() >= deadline:
                self.kill(signal.SIGKILL)
                self.poll(2000)
                return None
        return self.status

    def kill(self, signal_number):
        raise NotImplementedError


class HostProcess(Process):
    def __init__(self, argv, env):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        env=env, start_new_session=True)

    def poll(self, wait_ms=0):
        if self.status is None:
            try:
                code = self.process.wait(timeout=wait_ms / 1000)
                self.status = 128 - code if code < 0 else code
            except subprocess.TimeoutExpired:
                pass
        self.log.seek(0)
        self.output = self.log.read().decode("utf-8", "replace")
        return self.status

    def kill(self, signal_number):
        try:
            os.killpg(self.process.pid, signal_number)
        except ProcessLookupError:
            pass


class HostLauncher:
    """voltrim-cli here, natively or under wine, on simulated chargers."""

    simulated = True

    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        self.program = args.program
        self.env = dict(os.environ)
        self.env["XDG_STATE_HOME"] = os.path.join(self.work, "state")

    def path(self, name):
        return os.path.join(self.work, name)

    def name_of(self, name):
        return self.path(name)

    def record(self):
        return os.path.join(self.work, "state", "voltrim", "updates.log")

    def setup(self):
        os.makedirs(self.work, exist_ok=True)
        for name, size in PAYLOADS.items():
            payload = os.urandom(size)
            with open(self.path(name), "wb") as f:
                f.write(payload)
            with open(self.path(name.replace(".bin", "-padded.bin")), "wb") as f:
                f.write(payload + b"\xff" * (-size % 16))

    def read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return None

    def command(self, argv, user):
        if user:
            raise bounded.Failed(f"the {self.name} launcher runs no command as {user}")
        return HostProcess(self.argv(argv), self.env)

    def argv(self, argv):
        return [self.program] + argv

    def shown(self):
        return os.path.basename(self.program)


class NativeLauncher(HostLauncher):
    name = "native"


class WineLauncher(HostLauncher):
    name = "wine"

    def __init__(self, args):
        super().__init__(args)
        self.env.pop("QT_QPA_PLATFORM", None)

    def name_of(self, name):
        # Wine's drive Z: is the machine's root.
        return "Z:" + self.path(name).replace("/", "\\")

    def record(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        return os.path.join(self.env["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local", "Voltrim",
                            "updates.log")

    def argv(self, argv):
        return ["wine", self.program] + argv


class GuestCharger(Process):
    def __init__(self, agent, argv):
        import guest
        self.process = guest.GuestProcess(agent, argv)
        bounded.wait_for(lambda: self.node() or self.gone(), CHARGER_NODE_S, "the charger's hidraw node")

    def node(self):
        self.poll(100)
        found = re.search(r"^uhid-charger: (/dev/\S+)$", self.output, re.M)
        return found.group(1) if found else None

    def gone(self):
        if self.status is not None:
            raise bounded.Failed(f"the charger ended with status {self.status} before its node appeared: "
                                 f"{self.output}")
        return None

    def poll(self, wait_ms=0):
        self.process.poll(wait_ms)
        self.output, self.status = self.process.output, self.process.status
        return self.status

    def kill(self, signal_number):
        self.process.agent.kill(self.process.pid, signal_number)


class GuestCommand(GuestCharger):
    def __init__(self, agent, argv, user, env):
        import guest
        self.process = guest.GuestProcess(agent, argv, user, env)


class GuestLauncher:
    """voltrim-cli in a guest, on chargers that voltrim-uhid-charger plays
    through /dev/uhid."""

    simulated = False
    work = "/tmp/rows"

    def __init__(self, args):
        import guest
        self.agent = guest.Agent(self.guest)

    def path(self, name):
        return f"{self.work}/{name}"

    def name_of(self, name):
        return self.path(name)

    def setup(self):
        script = [f"mkdir -p {self.work}/state"]
        for name, size in PAYLOADS.items():
            padded = self.path(name.replace(".bin", "-padded.bin"))
            # printf reads \377 as the byte 0xFF.
            ff = "\\377" * (-size % 16)
            script.append(f"head -c {size} /dev/urandom >{self.path(name)}")
            script.append(f"{{ cat {self.path(name)}; printf '{ff}'; }} >{padded}")
        status, output = self.run_quietly(["/bin/sh", "-c", " && ".join(script)])
        if status != 0:
            raise bounded.Failed(f"the payloads could not be made in the guest: {output}")

    def run_quietly(self, argv):
        process = GuestCommand(self.agent, argv, "root", ())
        return process.wait(60), process.output

    def read(self, path):
        status, output = self.run_quietly(["/bin/cat", path])
        return output if status == 0 else None

    def record(self):
        return f"{self.work}/state/voltrim/updates.log"

    def env(self):
        return (f"XDG_STATE_HOME={self.work}/state",)

    def command(self, argv, user):
        return GuestCommand(self.agent, self.argv(argv), user or "root", self.env())

    def argv(self, argv):
        return ["/voltrim-cli"] + argv

    def shown(self):
        return "voltrim-cli"

    def charger(self, kind, flash):
        argv = ["/voltrim-uhid-charger"]
        if flash:
            argv += ["--expect-flash", flash]
        if kind.startswith("unplug-at-"):
            argv += ["--unplug-at", kind[len("unplug-at-"):]]
        elif kind != "ok":
            raise bounded.Failed(f"no uhid charger of the kind {kind}")
        return GuestCharger(self.agent, argv)

    # The path of each charger as the program names it is its hidraw node.
    knows_paths = True

    def before_chargers(self):
        pass

    def after_chargers(self, count):
        pass

    def after_unplug(self, left):
        pass


class HidrawGuestLauncher(GuestLauncher):
    name = "hidraw-guest"
    guest = "hidraw"


class WineGuestLauncher(GuestLauncher):
    name = "wine-guest"
    guest = "wine"
    # Wine names a charger by its own device path, not by its node.
    knows_paths = False
    # Wine's bus offers a charger some moments after its node appears, and
    # drops one that was pulled out some moments after its node went.
    LISTED_S = 60

    def name_of(self, name):
        return "Z:" + self.path(name).replace("/", "\\")

    def record(self):
        return "/root/.wine/drive_c/users/root/AppData/Local/Voltrim/updates.log"

    def argv(self, argv):
        return ["/usr/lib/wine/wine64", "/voltrim-cli.exe"] + argv

    def shown(self):
        return "voltrim-cli.exe"

    def listed(self):
        status, output = self.run_quietly(self.argv(["list"]))
        return len(re.findall(r"^\S+  0483:5750  ", output, re.M))

    def before_chargers(self):
        bounded.wait_for(lambda: self.listed() == 0, self.LISTED_S,
                         "wine to list no charger (one pulled out before may linger)", poll_s=1)

    def after_chargers(self, count):
        bounded.wait_for(lambda: self.listed() >= count, self.LISTED_S, f"wine to list {count} charger(s)",
                         poll_s=1)

    def after_unplug(self, left):
        # Two chargers pulled out at once have been seen to stay listed by
        # wine's bus for good.
        bounded.wait_for(lambda: self.listed() <= left, self.LISTED_S,
                         f"wine to drop the charger just pulled out ({left} left)", poll_s=1)


LAUNCHERS = {cls.name: cls for cls in
             (NativeLauncher, WineLauncher, HidrawGuestLauncher, WineGuestLauncher)}

PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_-]+\.[A-Za-z0-9_.-]+|charger1|record)\}")


def substitute(text, launcher, nodes, as_pattern):
    def value(match):
        name = match.group(1)
        if name == "charger1":
            if nodes and nodes[0]:
                return re.escape(nodes[0]) if as_pattern else nodes[0]
            if as_pattern:
                return r"\S+"
            raise bounded.Failed(f"the {launcher.name} launcher cannot know the charger's path")
        if name == "record":
            return re.escape(launcher.record()) if as_pattern else launcher.record()
        if not as_pattern:
            return launcher.name_of(name)
        # A Windows path may come back with either separator (Qt writes /).
        return re.escape(launcher.name_of(name)).replace("\\\\", r"[\\/]")
    return PLACEHOLDER.sub(value, text)


def host_file(text, launcher):
    """A File field's file as the launcher reads it back."""
    match = PLACEHOLDER.fullmatch(text)
    if not match:
        return text
    return launcher.record() if match.group(1) == "record" else launcher.path(match.group(1))


def session(launcher, argv, process):
    lines = [f"$ {launcher.shown()} {' '.join(shlex.quote(a) for a in argv)}"]
    lines += [f"  {line}" for line in process.output.splitlines()]
    lines.append(f"  (exit status {process.status})")
    return "\n".join(lines)


def run_row(launcher, row):
    failures = []
    runs = int(row.get("Runs", "1"))
    kinds = row.get("Chargers", "").split()
    charger_after = row.get("Charger-after")
    flash = row.get("Flash")
    flash = host_file(flash, launcher) if flash else None
    template = shlex.split(row["Run"])
    chargers = []
    nodes = []
    if launcher.simulated:
        if "Chargers" in row:
            simulated = ["late" if charger_after else k for k in kinds if k != "none"]
            if any(k not in ("ok", "late") for k in simulated):
                raise bounded.Failed(f"no simulated charger of the kinds {kinds}")
            template += ["--simulated-charger", ",".join(simulated) or "0"]
            nodes = [f"simulated-charger-{n + 1}" for n in range(len(simulated))]
    started = []

    def plug_in():
        for kind in kinds:
            if kind != "none":
                chargers.append(launcher.charger(kind, flash))
        nodes.extend(c.node() if launcher.knows_paths else None for c in chargers)
        if not charger_after:
            launcher.after_chargers(len(chargers))

    if not launcher.simulated and "Chargers" in row:
        launcher.before_chargers()
        if not charger_after:
            plug_in()
    argv = [substitute(a, launcher, nodes, as_pattern=False) for a in template]
    for _ in range(runs):
        started.append(launcher.command(argv, row.get("User")))
    try:
        if charger_after and not launcher.simulated:
            first = started[0]

            def printed():
                first.poll(100)
                if first.status is not None:
                    raise bounded.Failed(f"the command ended with status {first.status} before it printed a line "
                                         f"that matches '{charger_after}':\n{first.output}")
                return re.search(charger_after, first.output, re.M)

            bounded.wait_for(printed, CHARGER_AFTER_S, f"the command to print a line that matches '{charger_after}'")
            plug_in()
        for process in started:
            if process.wait(RUN_LIMIT_S) is None:
                failures.append(f"the command did not end within {RUN_LIMIT_S} s and was ended")
    finally:
        # One at a time: the next is unplugged once the program's system no
        # longer lists the last.
        for left, charger in reversed(list(enumerate(chargers))):
            charger.kill(signal.SIGTERM)
            if charger.wait(CHARGER_END_S) is None:
                failures.append(f"a charger did not end within {CHARGER_END_S} s of its unplugging")
            launcher.after_unplug(left)

    for process in started:
        print(session(launcher, argv, process), flush=True)
    for number, charger in enumerate(chargers, 1):
        print(f"charger {number} ({nodes[number - 1]}), ended with status {charger.status}:", flush=True)
        for line in charger.output.splitlines():
            if not line.startswith("uhid-charger: /dev/"):
                print(f"  {line}")

    statuses = sorted(p.status for p in started if p.status is not None)
    wanted = sorted(int(code) for code in row["Exit"].split())
    if statuses != wanted:
        failures.append(f"exit status {' '.join(map(str, statuses)) or 'none'}, not {row['Exit']}")

    def lines_of(processes):
        return [line for p in processes for line in p.output.splitlines()]

    checks = [(pattern, started) for pattern in row.get("Line", []) + ([charger_after] if charger_after else [])]
    for field, patterns in row.items():
        if field.startswith("Line@"):
            code = int(field[len("Line@"):])
            checks += [(pattern, [p for p in started if p.status == code]) for pattern in patterns]
    for pattern, processes in checks:
        regex = substitute(pattern, launcher, nodes, as_pattern=True)
        if not processes or not all(any(re.search(regex, line) for line in p.output.splitlines())
                                    for p in processes):
            failures.append(f"no line matches '{regex}'")
    for pattern in row.get("No-line", []):
        regex = substitute(pattern, launcher, nodes, as_pattern=True)
        matching = [line for line in lines_of(started) if re.search(regex, line)]
        if matching:
            failures.append(f"a line matches '{regex}': {matching[0]}")
    for field in row.get("File", []):
        name, _, pattern = field.partition(" ")
        path = host_file(name, launcher)
        regex = substitute(pattern, launcher, nodes, as_pattern=True)
        text = launcher.read(path)
        if text is None:
            failures.append(f"{path} cannot be read")
        elif not any(re.search(regex, line) for line in text.splitlines()):
            failures.append(f"no line of {path} matches '{regex}'")
        else:
            print(f"{path}: a line matches '{regex}'", flush=True)
    for number, charger in enumerate(chargers, 1):
        if charger.status != 0:
            failures.append(f"charger {number} ended with status {charger.status}: a report broke the format, "
                            f"or its flash does not hold {flash}")
        says = row.get("Charger-says")
        if says and not re.search(says, charger.output):
            failures.append(f"charger {number} did not say '{says}'")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", choices=sorted(LAUNCHERS), required=True)
    parser.add_argument("--work", default="")
    parser.add_argument("--program")
    parser.add_argument("--table", default=TABLE)
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--setup", action="store_true")
    action.add_argument("--row")
    args = parser.parse_args()
    launcher = LAUNCHERS[args.launcher](args)
    if args.setup:
        launcher.setup()
        bounded.say(DRIVER, f"the {args.launcher} launcher's payloads are made")
        return 0
    rows = [r for r in read_table(args.table) if r["Row"] == args.row]
    if len(rows) != 1:
        raise bounded.Failed(f"{args.table} holds {len(rows)} rows named \"{args.row}\"")
    if args.launcher not in rows[0]["Launchers"].split():
        raise bounded.Failed(f"the row \"{args.row}\" is not for the {args.launcher} launcher")
    failures = run_row(launcher, rows[0])
    for failure in failures:
        print(f"FAILED: {failure}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    bounded.main(DRIVER, main)
