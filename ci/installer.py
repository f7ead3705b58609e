#!/usr/bin/env python3
"""The installer stage: the Windows packages tried as a user would, under
wine, in a prefix made for the stage (WINEPREFIX).

    installer.py prefix      make the prefix afresh (the scenarios' fixture);
                             the programs then run without a session kept
                             up, so that each can be waited for to the end
    installer.py --package DIR --version V SCENARIO

Scenarios, each stopping at its first check that does not hold:
  portable  the .zip holds Voltrim.exe, voltrim-cli.exe and voltrim-demo.exe
            and no DLL; its voltrim-cli.exe passes inspect on the sample;
            Voltrim.exe keeps its fixed version block, the other programs
            and the installer carry one with the version
  install   the installer (/S) puts the programs and licences under Program
            Files, the Start-menu entries, and an entry among the installed
            apps with its publisher, version and size; the installed
            voltrim-cli.exe passes inspect on the bundled sample; the
            uninstaller (/S) leaves nothing of Voltrim
  folders   a folder chosen that holds other things (C:\\Tools with
            licenses\\keep.txt) gets a Voltrim folder of its own inside it,
            and after the uninstall its other things and a file the user put
            among the installed ones are still there; a Voltrim folder that
            holds things the installer did not put there is refused
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import bounded
import wine

DRIVER = "installer"
RUN_LIMIT_S = 120
SETTLE_LIMIT_S = 120
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltrim"


def check(holds, text, detail=""):
    if not holds:
        raise bounded.Failed(f"{text}{': ' + detail if detail else ''}")
    print(f"ok   {text}", flush=True)


class Prefix:
    def __init__(self):
        self.path, self.env = wine.environment()
        self.drive_c = os.path.join(self.path, "drive_c")

    def run(self, *argv):
        result = bounded.run(["wine", *argv], RUN_LIMIT_S, env=self.env,
                             on_hang=lambda pid: wine.prefix_processes(self.path))
        if result.hung:
            raise bounded.Hang(f"{' '.join(argv)} under wine did not end within {RUN_LIMIT_S} s:\n{result.err}")
        return result

    def settle(self, after):
        """Waits until every wine process of the prefix has ended: the
        uninstaller hands its work to a copy of itself and returns at once."""
        if bounded.run(["wineserver", "-w"], SETTLE_LIMIT_S, env=self.env).hung:
            raise bounded.Hang(f"wine processes still ran {SETTLE_LIMIT_S} s after {after}:\n"
                               f"{wine.prefix_processes(self.path)}")

    def inspect_passes(self, program, image):
        result = self.run(program, "inspect", image)
        self.settle(f"{program} inspect")
        return result.status == 0 and "full check passed" in result.out, result.out + result.err

    def uninstall_value(self, name):
        """The uninstall entry's value NAME as "REG_TYPE DATA", or None."""
        result = self.run("reg", "query", KEY, "/v", name)
        found = re.search(rf"^\s*{re.escape(name)}\s+(REG_[A-Z]+)\s+(.*?)\s*$", result.out.replace("\r", ""), re.M)
        return f"{found.group(1)} {found.group(2)}" if found else None

    def has_uninstall_key(self):
        return self.run("reg", "query", KEY).status == 0


def version_values(program):
    """The string values of a program's version block, read back by the
    mingw resource compiler."""
    text = subprocess.run(["x86_64-w64-mingw32-windres", "-i", program, "-O", "rc"], capture_output=True,
                          text=True, errors="replace", timeout=60).stdout
    return dict(re.findall(r'^\s*VALUE "([A-Za-z]+)", "(.*)"$', text, re.M))


def no_dll_beside(folder):
    return not any(name.lower().endswith(".dll") for name in os.listdir(folder))


def portable(prefix, args):
    scratch = tempfile.mkdtemp(prefix="voltrim-portable-", dir=prefix.drive_c)
    try:
        with zipfile.ZipFile(args.zip) as archive:
            archive.extractall(scratch)
        folder = os.path.join(scratch, "Voltrim")
        check(all(os.path.isfile(os.path.join(folder, p)) for p in ("Voltrim.exe", "voltrim-cli.exe",
                                                                   "voltrim-demo.exe")),
              "the .zip holds Voltrim.exe, voltrim-cli.exe and voltrim-demo.exe")
        check(no_dll_beside(folder), "no DLL beside the programs in the .zip")
        passes, said = prefix.inspect_passes(os.path.join(folder, "voltrim-cli.exe"),
                                             os.path.join(folder, "examples", "R7-sample-1.0.20.prg"))
        check(passes, "the .zip's voltrim-cli.exe passes inspect on the sample", said)
        fixed = {"CompanyName": "", "FileDescription": "", "FileVersion": "0.0.0.0", "InternalName": "",
                 "LegalCopyright": "", "OriginalFilename": "Voltrim.exe", "ProductName": "Voltrim",
                 "ProductVersion": "0.0.0.0"}
        values = version_values(os.path.join(folder, "Voltrim.exe"))
        check(values == fixed, "Voltrim.exe keeps its fixed version block", str(values))
        for program, path in (("voltrim-cli.exe", os.path.join(folder, "voltrim-cli.exe")),
                              ("voltrim-demo.exe", os.path.join(folder, "voltrim-demo.exe")),
                              (os.path.basename(args.setup), args.setup)):
            values = version_values(path)
            check(values.get("ProductName") == "Voltrim" and values.get("FileVersion") == f"{args.version}.0" and
                  values.get("OriginalFilename") == program, f"{program} carries a version block", str(values))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def install(prefix, args):
    installed = os.path.join(prefix.drive_c, "Program Files", "Voltrim")
    menu = os.path.join(prefix.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Voltrim")
    result = prefix.run(args.setup, "/S")
    prefix.settle("the installer")
    check(result.status == 0, "the installer exits with status 0 (/S)", result.err)
    check(all(os.path.isfile(os.path.join(installed, p)) for p in ("Voltrim.exe", "voltrim-cli.exe",
                                                                  "voltrim-demo.exe")),
          "the programs are under Program Files")
    check(no_dll_beside(installed), "no DLL beside the installed programs")
    check(os.path.isfile(os.path.join(installed, "LICENSE.txt")) and
          os.path.isfile(os.path.join(installed, "licenses", "Qt", "LICENSE.LGPL3")), "the licence texts are installed")
    check(os.path.isfile(os.path.join(menu, "Voltrim.lnk")) and os.path.isfile(os.path.join(menu, "Voltrim demo.lnk")),
          "the Start menu has Voltrim.lnk and Voltrim demo.lnk")
    check(prefix.has_uninstall_key(), "Voltrim is among the installed apps")
    value = prefix.uninstall_value("Publisher")
    check(value == "REG_SZ Voltrim maintainers", "its entry names the publisher", str(value))
    value = prefix.uninstall_value("DisplayVersion")
    check(value == f"REG_SZ {args.version}", "its entry names the version", str(value))
    # In KiB: the programs alone are some MiB.
    value = prefix.uninstall_value("EstimatedSize")
    check(value is not None and re.fullmatch(r"REG_DWORD 0x[0-9a-f]{4,}", value), "its entry gives the size",
          str(value))
    passes, said = prefix.inspect_passes(r"C:\Program Files\Voltrim\voltrim-cli.exe",
                                         r"C:\Program Files\Voltrim\examples\R7-sample-1.0.20.prg")
    check(passes, "the installed voltrim-cli.exe passes inspect on the bundled sample", said)
    result = prefix.run(r"C:\Program Files\Voltrim\uninstall.exe", "/S")
    prefix.settle("the uninstaller")
    check(result.status == 0, "the uninstaller exits with status 0 (/S)", result.err)
    check(not os.path.exists(installed), "nothing is left under Program Files")
    check(not os.path.exists(menu), "nothing is left in the Start menu")
    check(not prefix.has_uninstall_key(), "Voltrim is no longer among the installed apps")


def folders(prefix, args):
    tools = os.path.join(prefix.drive_c, "Tools")
    shutil.rmtree(tools, ignore_errors=True)
    os.makedirs(os.path.join(tools, "licenses"))
    keep = os.path.join(tools, "licenses", "keep.txt")
    with open(keep, "w") as f:
        f.write("the user's own\n")
    result = prefix.run(args.setup, "/S", r"/D=C:\Tools")
    prefix.settle(r"the installer into C:\Tools")
    check(result.status == 0, r"the installer into C:\Tools exits with status 0", result.err)
    check(os.path.isfile(os.path.join(tools, "Voltrim", "Voltrim.exe")) and
          not os.path.exists(os.path.join(tools, "Voltrim.exe")), r"it installed into C:\Tools\Voltrim")
    value = prefix.uninstall_value("InstallLocation")
    check(value == r"REG_SZ C:\Tools\Voltrim", r"the entry names C:\Tools\Voltrim", str(value))
    # A file the user put among the installed ones, in a folder the installer made.
    notes = os.path.join(tools, "Voltrim", "licenses", "Qt", "notes.txt")
    with open(notes, "w") as f:
        f.write("the user's notes\n")
    # The uninstaller that the entry names, wherever it is, as the installed apps run it.
    value = prefix.uninstall_value("UninstallString") or ""
    uninstaller = re.fullmatch(r'REG_SZ "(.*)"', value)
    check(uninstaller is not None, "the entry names its uninstaller", value)
    result = prefix.run(uninstaller.group(1), "/S")
    prefix.settle(f"the uninstaller {uninstaller.group(1)}")
    check(result.status == 0, "the uninstaller the entry names exits with status 0", result.err)
    with open(keep) as f:
        check(f.read() == "the user's own\n", r"C:\Tools\licenses\keep.txt is still there")
    check(os.path.isfile(notes), "the user's file among the installed ones is still there")
    left = [os.path.join(d, n) for d, _, names in os.walk(os.path.join(tools, "Voltrim")) for n in names
            if n != "notes.txt"]
    check(not left, "of the installed files none is left", ", ".join(left))
    check(not prefix.has_uninstall_key(), r"Voltrim is no longer among the installed apps, after C:\Tools")

    foreign = os.path.join(prefix.drive_c, "Foreign", "Voltrim")
    shutil.rmtree(os.path.dirname(foreign), ignore_errors=True)
    os.makedirs(foreign)
    with open(os.path.join(foreign, "data.txt"), "w") as f:
        f.write("someone else's\n")
    result = prefix.run(args.setup, "/S", r"/D=C:\Foreign\Voltrim")
    prefix.settle("the installer refused")
    check(result.status != 0, r"the installer refuses C:\Foreign\Voltrim, which holds data.txt")
    with open(os.path.join(foreign, "data.txt")) as f:
        check(os.listdir(foreign) == ["data.txt"] and f.read() == "someone else's\n",
              r"it left C:\Foreign\Voltrim as it was")
    check(not prefix.has_uninstall_key(), "Voltrim is not among the installed apps after the refusal")


SCENARIOS = {"portable": portable, "install": install, "folders": folders}


def make_prefix():
    path, env = wine.environment()
    wine.start_session(path, env)
    wine.stop_session(path, env)


def main():
    if sys.argv[1:] == ["prefix"]:
        make_prefix()
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    args.setup = os.path.join(args.package, f"voltrim-setup-{args.version}.exe")
    args.zip = os.path.join(args.package, f"voltrim-{args.version}-windows-x86_64.zip")
    for path in (args.setup, args.zip):
        if not os.path.isfile(path):
            raise bounded.Failed(f"{path} is missing; build the windows preset first")
    SCENARIOS[args.scenario](Prefix(), args)
    return 0


if __name__ == "__main__":
    bounded.main(DRIVER, main)
