#!/usr/bin/env python3
"""The package stage: the Debian package that cpack builds from the dev
build, unpacked into a scratch root and looked at as Debian and a user
would.

    package.py --build BUILD --work DIR CHECK

  build            cpack builds BUILD/package/voltrim_*.deb; it is unpacked
                   into DIR/root (the fixture of the checks below)
  files            the programs, the demo, the udev rule, the desktop
                   entries, the manual pages, the icons, the sample image,
                   the copyright, the changelog, the AppStream file and the
                   bash completion are where a desktop expects them
  depends          every library the programs link comes from a package that
                   Depends names, and each name is a Debian package
  desktop-entries  the window's and the demo's desktop entries are valid
  appstream        the AppStream file is valid without the network, launches
                   a desktop entry the package installs, names the package's
                   version as its newest release, shows a screenshot of
                   docs/ and provides the charger's modalias
  changelog        the newest changelog entry is the package's version
  lintian          Debian's lintian finds no error and no warning (what it
                   says, informational notes included, is printed)
  runs             voltrim-cli --help, and inspect on the sample image the
                   package carries, from the scratch root
"""

import glob
import os
import re
import shutil
import subprocess
import sys

import bounded

DRIVER = "package"
LIMIT_S = 300
METAINFO = "usr/share/metainfo/com.orvik_power.voltrim.metainfo.xml"
SAMPLE = "usr/share/doc/voltrim/examples/R7-sample-1.0.20.prg"
FILES = [
    "usr/bin/voltrim", "usr/bin/voltrim-demo", "usr/bin/voltrim-cli", "usr/lib/udev/rules.d/70-voltrim-charger.rules",
    "usr/share/applications/voltrim.desktop", "usr/share/applications/voltrim-demo.desktop",
    "usr/share/man/man1/voltrim.1.gz", "usr/share/man/man1/voltrim-demo.1.gz", "usr/share/man/man1/voltrim-cli.1.gz",
    "usr/share/icons/hicolor/256x256/apps/voltrim.png", "usr/share/icons/hicolor/32x32/apps/voltrim.png", SAMPLE,
    "usr/share/doc/voltrim/copyright", "usr/share/doc/voltrim/changelog.gz", METAINFO,
    "usr/share/bash-completion/completions/voltrim-cli",
]
PROGRAMS = ("voltrim", "voltrim-demo", "voltrim-cli")


def run(argv, what, limit_s=LIMIT_S, cwd=None):
    result = bounded.run(argv, limit_s, cwd=cwd)
    if result.hung:
        raise bounded.Hang(f"{what} did not end within {limit_s} s")
    return result


def the_deb(build):
    debs = glob.glob(os.path.join(build, "package", "voltrim_*.deb"))
    if len(debs) != 1:
        raise bounded.Failed(f"expected one voltrim_*.deb in {build}/package, found {len(debs)}: the check "
                             "\"package: build\" makes it")
    return debs[0]


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name], "dpkg-deb -f").out.strip()


def check_build(build, work):
    shutil.rmtree(os.path.join(build, "package"), ignore_errors=True)
    made = run(["cpack", "-G", "DEB"], "cpack", limit_s=600, cwd=build)
    if made.status != 0:
        raise bounded.Failed(f"cpack could not build the package:\n{made.out}{made.err}")
    deb = the_deb(build)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    unpacked = run(["dpkg", "-x", deb, os.path.join(work, "root")], "dpkg -x")
    if unpacked.status != 0:
        raise bounded.Failed(f"dpkg -x {deb}: {unpacked.err}")
    bounded.say(DRIVER, f"built {deb} ({os.path.getsize(deb)} bytes), unpacked into {work}/root")


def check_files(build, root):
    missing = [f for f in FILES if not os.path.exists(os.path.join(root, f))]
    if missing:
        raise bounded.Failed("the package lacks " + ", ".join("/" + f for f in missing))
    bounded.say(DRIVER, "every file is where a desktop expects it")


def owner_of(path):
    for candidate in (path, "/usr" + path, path.removeprefix("/usr")):
        found = run(["dpkg", "-S", candidate], "dpkg -S")
        if found.status == 0 and found.out:
            return found.out.splitlines()[0].split(":")[0]
    return None


def check_depends(build, root):
    deb = the_deb(build)
    declared = set()
    for item in field(deb, "Depends").split(","):
        name = re.match(r"\s*([^ (|]+)", item).group(1)
        status = run(["dpkg-query", "-W", "-f=${Status}", name], "dpkg-query").out
        if "install ok installed" not in status:
            raise bounded.Failed(f"Depends names '{name}', which is not an installed Debian package here")
        declared.add(name)
    for program in PROGRAMS:
        path = os.path.join(root, "usr/bin", program)
        ldd = run(["ldd", path], "ldd").out
        needed = re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", path], "objdump").out)
        for library in needed:
            found = re.search(rf"^\s*{re.escape(library)} => (\S+)", ldd, re.M)
            if not found:
                raise bounded.Failed(f"{program} needs {library}, which the system cannot find")
            owner = owner_of(found.group(1))
            if not owner:
                raise bounded.Failed(f"no package owns {found.group(1)} ({program} needs it)")
            if owner not in declared:
                raise bounded.Failed(f"{program} needs {library} from {owner}, which Depends does not name")
    bounded.say(DRIVER, f"Depends covers what the programs link: {', '.join(sorted(declared))}")


def check_desktop_entries(build, root):
    for entry in ("voltrim", "voltrim-demo"):
        path = os.path.join(root, "usr/share/applications", entry + ".desktop")
        valid = run(["desktop-file-validate", path], "desktop-file-validate")
        if valid.status != 0:
            raise bounded.Failed(f"the desktop entry {entry}.desktop is not valid:\n{valid.out}{valid.err}")
    bounded.say(DRIVER, "both desktop entries are valid")


def check_appstream(build, root):
    deb = the_deb(build)
    path = os.path.join(root, METAINFO)
    valid = run(["appstreamcli", "validate", "--no-net", "--pedantic", path], "appstreamcli validate")
    print(valid.out, end="")
    if valid.status != 0:
        raise bounded.Failed(f"the AppStream file is not valid:\n{valid.err}")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    launchable = re.search(r'<launchable type="desktop-id">(.*)</launchable>', text)
    if not launchable or not os.path.isfile(os.path.join(root, "usr/share/applications", launchable.group(1))):
        raise bounded.Failed("the AppStream file launches no desktop entry that the package installs")
    version = field(deb, "Version")
    release = re.search(r'<release version="([^"]*)"', text)
    if not release or release.group(1) != version:
        raise bounded.Failed(f"the newest AppStream release is {release and release.group(1)}, "
                             f"the package is {version}")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for shot in re.findall(r"<image>(.*)</image>", text):
        if not os.path.isfile(os.path.join(source, "docs", os.path.basename(shot))):
            raise bounded.Failed(f"the screenshot {shot} is not one of docs/")
        if f"/{version}/" not in shot:
            raise bounded.Failed(f"the screenshot {shot} is not the one of release {version}")
    if "usb:v0483p5750d*" not in text:
        raise bounded.Failed("the AppStream file does not provide the charger's modalias")
    bounded.say(DRIVER, f"the AppStream file is valid, launches {launchable.group(1)}, release {version}")


def check_changelog(build, root):
    deb = the_deb(build)
    text = run(["zcat", os.path.join(root, "usr/share/doc/voltrim/changelog.gz")], "zcat").out
    newest = re.match(r"voltrim \(([^)]*)\)", text)
    version = field(deb, "Version")
    if not newest or newest.group(1) != version:
        raise bounded.Failed(f"the newest changelog entry is for {newest and newest.group(1)}, "
                             f"the package is {version}")
    bounded.say(DRIVER, f"the newest changelog entry is {version}")


def check_lintian(build, root):
    deb = the_deb(build)
    # lintian refuses nothing as root, but says that it would rather not.
    said = run(["lintian", "--display-level", ">=info", "--fail-on", "error,warning", deb], "lintian", limit_s=600)
    version = run(["lintian", "--version"], "lintian --version").out.split()
    print(f"lintian {version[1] if len(version) > 1 else ''} on {os.path.basename(deb)}:")
    tags = [line for line in (said.out + said.err).splitlines() if "running with root privileges" not in line]
    print("\n".join(f"  {line}" for line in tags) or "  (nothing)")
    if said.status != 0:
        raise bounded.Failed("lintian found errors or warnings in the package")


def check_runs(build, root):
    cli = os.path.join(root, "usr/bin/voltrim-cli")
    helped = run([cli, "--help"], "voltrim-cli --help")
    if helped.status != 0 or not helped.out.startswith("Usage: voltrim-cli COMMAND"):
        raise bounded.Failed(f"voltrim-cli --help ended with status {helped.status} and printed:\n{helped.out}")
    inspected = run([cli, "inspect", os.path.join(root, SAMPLE)], "voltrim-cli inspect")
    if inspected.status != 0 or "full check passed" not in inspected.out:
        raise bounded.Failed(f"voltrim-cli inspect of the sample image ended with status {inspected.status}:\n"
                             f"{inspected.out}{inspected.err}")
    print(inspected.out, end="")
    bounded.say(DRIVER, "voltrim-cli --help and inspect ran from the scratch root")


CHECKS = {"files": check_files, "depends": check_depends, "desktop-entries": check_desktop_entries,
          "appstream": check_appstream, "changelog": check_changelog, "lintian": check_lintian,
          "runs": check_runs}


def main():
    import argparse
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("check", choices=["build"] + sorted(CHECKS))
    args = parser.parse_args()
    if args.check == "build":
        check_build(args.build, args.work)
        return 0
    root = os.path.join(args.work, "root")
    if not os.path.isdir(root):
        raise bounded.Failed(f"no unpacked package in {root}: the check \"package: build\" makes it")
    CHECKS[args.check](args.build, root)
    return 0


if __name__ == "__main__":
    bounded.main(DRIVER, main)
