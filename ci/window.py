#!/usr/bin/env python3
"""The window trial: the demo window tried as a person would, on a virtual X
display, with real key presses and mouse clicks through the X server, not
Qt's test events. One driver for both programs, the Linux demo (launcher
native) and the Windows demo under wine with Qt's windows platform
(launcher wine).

    window.py --launcher native|wine --program DEMO --display STATE_DIR
              --work DIR [--screenshot FILE] SCENARIO

Every wait is for what the screen shows: the window or the file dialog
appearing or going (X windows by their titles), the result box, which the
window draws inside itself, appearing or going (its blue title strip and
grey body, read from the window's pixels), or the end of the program. Each
update's outcome is read from the demo's record of updates, which holds its
whole log. A scenario stops at its first step that does not hold and names
it.

Scenarios (each a CTest test, each with a demo of its own):
  first-look  the title and size; Return in the text area, Return on the
              window, Space, Tab then Return leave the window open, before
              and after an image is opened; a click on Exit ends the
              program with status 0
  update      Update to "Upgrade successful" (a screenshot over the box);
              Update again under the result box starts nothing; the other
              model's image is refused with "Product model error"; Ctrl+Q
              ends the program with status 0
  shortcuts   Ctrl+U updates, and starts nothing under the result box;
              Ctrl+L, Ctrl+O and Ctrl+Q are refused while an update runs;
              Ctrl+L switches the language; Ctrl+O opens the file dialog;
              Ctrl+M minimises and the program goes on (with no window
              manager nothing else can be seen of it)
"""

import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import time

import bounded
import xdisplay

DRIVER = "window"
TITLE = "Voltrim V2"
SIZE = "889x555"
# The file dialog, as the X server names it.
FILE_DIALOG = "Open"
# The result box, centred in the window: points of its title strip (blue)
# and of its body (grey), where the window without it shows other colours.
BOX_STRIP = ((450, 185), (560, 185))
BOX_BODY = ((330, 300), (444, 230), (320, 380), (570, 380))
# What the window must show within these (wine on a loaded machine takes
# tens of seconds to start a program).
APPEAR_S = {"native": 20, "wine": 120}
UPDATE_S = 60
DIALOG_S = 30
END_S = 15
# The time an X event has to reach the program and take effect before the
# next step looks.
SETTLE_S = 0.5
# Places in the window (its own coordinates).
OPEN = (110, 235)
UPDATE = (110, 345)
TEXT_AREA = (690, 350)
WINDOW_BODY = (400, 180)
EXIT = (870, 21)
BOX_OK = (444, 342)

GOOD = "R7 firmware 1.0.20.prg"
OTHER_MODEL = "R9 Pro firmware (another model).prg"
DAMAGED = "R7 firmware (damaged payload).prg"


def xdotool(*args, check=False):
    result = subprocess.run(["xdotool", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=30)
    if check and result.returncode != 0:
        raise bounded.Failed(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout.strip()


def windows_named(title):
    return xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$").split()


class Demo:
    """One run of the demo under a launcher, with its own record of updates."""

    def __init__(self, launcher, program, work):
        self.launcher = launcher
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "tmp"))
        env = dict(os.environ)
        env["TMPDIR"] = os.path.join(work, "tmp")
        if launcher == "native":
            env["QT_QPA_PLATFORM"] = "xcb"
            env["XDG_STATE_HOME"] = os.path.join(work, "state")
            self.record = os.path.join(work, "state", "voltrim", "updates.log")
            argv = [program]
        else:
            env.pop("QT_QPA_PLATFORM", None)
            user = pwd.getpwuid(os.getuid()).pw_name
            self.record = os.path.join(env["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local",
                                       "Voltrim", "updates.log")
            argv = ["wine", program]
        if os.path.exists(self.record):
            os.remove(self.record)
        self.log = os.path.join(work, "demo.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                            start_new_session=True)
        self.window = bounded.wait_for(lambda: self.alive() and (windows_named(TITLE) or [None])[0] or
                                       self.gone("before its window appeared"),
                                       APPEAR_S[launcher], f"the window titled \"{TITLE}\" to appear")
        # Clicks are relative to the window, so they land wherever it is
        # placed (wine may place it again once it is mapped).
        self.settle()

    def alive(self):
        return self.process.poll() is None

    def gone(self, when):
        if not self.alive():
            raise bounded.Failed(f"the demo ended {when} with status {self.process.returncode}; "
                                 f"it said:\n{self.said()}")
        return None

    def said(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def end(self):
        if self.alive():
            bounded.end_group(self.process)

    def settle(self):
        time.sleep(SETTLE_S)
        self.gone("while the trial ran")

    def click(self, place, ends=False):
        # One connection: the click comes after the move. (--sync would wait
        # for a motion that never comes when the pointer is there already.)
        xdotool("mousemove", "--window", self.window, str(place[0]), str(place[1]), "click", "1")
        if not ends:
            self.settle()

    def key(self, *keys, ends=False):
        # A real key press through XTEST into the focused window. Without a
        # window manager nothing activates the window, so it gets the focus.
        xdotool("windowfocus", "--sync", self.window)
        xdotool("key", *keys)
        if not ends:
            self.settle()

    def type(self, text):
        xdotool("type", "--delay", "30", text)

    def geometry(self):
        return re.search(r"Geometry: (\S+)", xdotool("getwindowgeometry", self.window)).group(1)

    # What the screen shows.
    def pixels(self):
        """The window as it is on the screen now: a function of (x, y) to
        its colour (r, g, b)."""
        xwd = subprocess.run(["xwd", "-id", self.window, "-silent"], capture_output=True, timeout=30).stdout
        pnm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, timeout=30).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", pnm)
        if not header:
            raise bounded.Failed("the window's pixels could not be read")
        width = int(header.group(1))
        data = pnm[header.end():]
        return lambda x, y: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def box_up(self):
        at = self.pixels()
        blue = all(b > 150 and b > r + 100 for r, g, b in (at(x, y) for x, y in BOX_STRIP))
        grey = all(max(c) - min(c) < 12 and 90 < c[0] < 130 for c in (at(x, y) for x, y in BOX_BODY))
        return blue and grey

    def dialog_up(self):
        return bool(windows_named(FILE_DIALOG))

    def wait_box(self, what):
        bounded.wait_for(lambda: self.box_up() or self.gone(f"while {what}"), UPDATE_S,
                         f"the result box after {what}")

    def close_box(self):
        self.click(BOX_OK)
        bounded.wait_for(lambda: not self.box_up(), DIALOG_S, "the result box to go after its Ok")

    def open_image(self, name, by_key=False):
        if by_key:
            self.key("ctrl+o")
        else:
            self.click(OPEN)
        bounded.wait_for(self.dialog_up, DIALOG_S, f"the file dialog titled \"{FILE_DIALOG}\"")
        self.type(name)
        xdotool("key", "Return")
        bounded.wait_for(lambda: not self.dialog_up(), DIALOG_S, "the file dialog to go after Return")
        self.settle()

    def entries(self):
        """The record's entries, each as its lines."""
        try:
            with open(self.record, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        entries = []
        for line in text.splitlines():
            if line.startswith("== "):
                entries.append([])
            if entries:
                entries[-1].append(line)
        return entries

    def ended_with(self, status):
        try:
            got = self.process.wait(timeout=END_S)
        except subprocess.TimeoutExpired:
            self.end()
            raise bounded.Failed(f"the program did not end within {END_S} s")
        if got != status:
            raise bounded.Failed(f"the program ended with status {got}, not {status}:\n{self.said()}")


def step(text):
    print(f"ok   {text}", flush=True)


def check(holds, text, detail=""):
    if not holds:
        raise bounded.Failed(f"{text}{': ' + detail if detail else ''}")
    step(text)


def keys_leave_window_open(demo, when):
    demo.click(TEXT_AREA)
    demo.key("Return")
    step(f"Return in the text area ({when}): the window stays")
    demo.click(WINDOW_BODY)
    demo.key("Return")
    step(f"Return on the window ({when}): the window stays")
    demo.key("space")
    step(f"Space ({when}): the window stays")
    demo.key("Tab", "Return")
    check(not demo.box_up(), f"Tab then Return ({when}): the window stays, no box")


def last_entry_says(demo, count, outcome, line):
    """Waits for the record's entry number count (the update that the box
    ended) and checks its outcome and a line of its log."""
    entries = bounded.wait_for(lambda: len(demo.entries()) >= count and demo.entries(), DIALOG_S,
                               f"entry {count} in the record {demo.record}")
    entry = entries[count - 1]
    print(f"    {entry[0]}", flush=True)
    if outcome not in entry[0] or not any(line in logged for logged in entry):
        raise bounded.Failed(f"entry {count} does not say \"{outcome}\" with the line \"{line}\":\n" +
                             "\n".join(entry))
    return entries


def update_with(demo, how, count, what):
    """Starts an update with a click or Ctrl+U and waits for its result box."""
    started = time.monotonic()
    if how == "click":
        demo.click(UPDATE)
    else:
        demo.key("ctrl+u")
    demo.wait_box(what)
    return time.monotonic() - started


def nothing_starts_under_the_box(demo, how, count, update_s):
    """Update (by how) while the result box is open starts nothing: no entry
    is added in twice the time an update took, and the window stays."""
    if how == "click":
        demo.click(UPDATE)
    else:
        demo.key("ctrl+u")
    deadline = time.monotonic() + 2 * update_s + 1
    while time.monotonic() < deadline:
        if len(demo.entries()) > count:
            raise bounded.Failed(f"Update by {how} under the result box started an update")
        time.sleep(0.1)
    demo.gone("after Update under the result box")


def screenshot(demo, path):
    xwd = subprocess.run(["xwd", "-id", demo.window, "-silent"], capture_output=True, timeout=30).stdout
    pnm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, timeout=30).stdout
    png = subprocess.run(["pnmtopng"], input=pnm, capture_output=True, timeout=30).stdout
    with open(path, "wb") as f:
        f.write(png)
    return len(png) > 0


def first_look(demo, args):
    name = xdotool("getwindowname", demo.window)
    check(name == TITLE, f"the window is titled \"{TITLE}\"", name)
    check(demo.geometry() == SIZE, f"the window is {SIZE.replace('x', ' x ')}", demo.geometry())
    keys_leave_window_open(demo, "no image")
    demo.open_image(GOOD)
    step(f"Open: \"{GOOD}\" chosen in the file dialog")
    keys_leave_window_open(demo, "image loaded")
    demo.click(EXIT, ends=True)
    demo.ended_with(0)
    step("a click on Exit ends the program with status 0")


def update(demo, args):
    demo.open_image(GOOD)
    update_s = update_with(demo, "click", 1, "Update")
    last_entry_says(demo, 1, "update succeeded", "√ Upgrade successful")
    step(f"Update ends in \"Upgrade successful\" after {update_s:.1f} s, and its box is up")
    if args.screenshot:
        check(screenshot(demo, args.screenshot), f"a screenshot of the window and its box in {args.screenshot}")
    nothing_starts_under_the_box(demo, "click", 1, update_s)
    step("Update pressed under the result box: the window stays and starts no update")
    demo.close_box()
    step("the box goes with its Ok; the window stays")
    demo.open_image(OTHER_MODEL)
    update_with(demo, "click", 2, "Update with the other model's image")
    last_entry_says(demo, 2, "update failed: incompatible charger", "× Product model error")
    step("Update with the other model's image is refused: \"Product model error\"")
    demo.close_box()
    demo.key("ctrl+q", ends=True)
    demo.ended_with(0)
    step("Ctrl+Q ends the program with status 0")


def shortcuts(demo, args):
    demo.open_image(GOOD)
    update_s = update_with(demo, "ctrl+u", 1, "Ctrl+U")
    last_entry_says(demo, 1, "update succeeded", "√ Upgrade successful")
    step("Ctrl+U updates the charger")
    nothing_starts_under_the_box(demo, "ctrl+u", 1, update_s)
    step("Ctrl+U under the result box starts nothing")
    demo.close_box()

    # While an update runs (the erase alone takes the demo's charger 1.5 s).
    demo.key("ctrl+u")
    demo.key("ctrl+l")
    demo.key("ctrl+o")
    demo.key("ctrl+q")
    check(not demo.dialog_up(), "Ctrl+O while an update runs: no file dialog")
    step("Ctrl+Q while an update runs: the window stays")
    demo.wait_box("the update that Ctrl+U started")
    last_entry_says(demo, 2, "update succeeded", "→ Check boot connect")
    step("Ctrl+L while an update runs: the language stays")
    demo.close_box()

    demo.key("ctrl+l")
    update_with(demo, "ctrl+u", 3, "Ctrl+U after Ctrl+L")
    last_entry_says(demo, 3, "update succeeded", "→ 检查Boot连接")
    step("Ctrl+L switches the language: the next update's log is Chinese")
    demo.close_box()
    demo.key("ctrl+l")

    demo.open_image(DAMAGED, by_key=True)
    step("Ctrl+O opens the file dialog")
    update_with(demo, "ctrl+u", 4, "Ctrl+U with the damaged image")
    last_entry_says(demo, 4, "update failed", DAMAGED)
    step("Ctrl+U updates with the image Ctrl+O chose")
    demo.close_box()

    # Last: with no window manager, a minimised window gets no key press
    # under wine any more, and the driver ends the program.
    demo.key("ctrl+m")
    step("Ctrl+M minimises: the program goes on")


SCENARIOS = {"first-look": first_look, "update": update, "shortcuts": shortcuts}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", choices=("native", "wine"), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--display", required=True, help="the state folder of the Xvfb fixture")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    display = xdisplay.display_of(args.display)
    if not display:
        raise bounded.Failed(f"no virtual display in {args.display}: the fixture window.display starts it")
    os.environ["DISPLAY"] = display
    demo = Demo(args.launcher, args.program, args.work)
    try:
        SCENARIOS[args.scenario](demo, args)
    except (bounded.Failed, bounded.Hang):
        print(f"    the demo said:\n{demo.said()}", flush=True)
        raise
    finally:
        demo.end()
    return 0


if __name__ == "__main__":
    bounded.main(DRIVER, main)
