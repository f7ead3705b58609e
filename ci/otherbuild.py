#!/usr/bin/env python3
"""Brings another preset's build up to date for a stage that uses what it
builds (the real-kernel stage's wine guest takes voltrim-cli.exe of the
windows preset, its browser guest the page of the web preset).

    otherbuild.py DIR PRESET TARGET...

DIR is configured with PRESET first when it holds no build yet (only where
DIR is that preset's own folder), then TARGET is built; each step bounded.
"""

import os
import sys

import bounded

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT_S = 1500


def step(argv, what):
    result = bounded.run(argv, LIMIT_S, cwd=SOURCE)
    sys.stdout.write(result.out[-4000:])
    sys.stdout.write(result.err[-4000:])
    if result.hung:
        raise bounded.Hang(f"{what} did not end within {LIMIT_S} s")
    if result.status != 0:
        raise bounded.Failed(f"{what} failed with status {result.status}")


def main(args):
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, preset, targets = args[0], args[1], args[2:]
    if not os.path.exists(os.path.join(folder, "build.ninja")):
        step(["cmake", "--preset", preset], f"configuring {folder} with the preset {preset}")
    step(["cmake", "--build", folder, "--target", *targets], f"building {' '.join(targets)} in {folder}")
    bounded.say("otherbuild", f"{' '.join(targets)} of {folder} is up to date")
    return 0


if __name__ == "__main__":
    bounded.main("otherbuild", lambda: main(sys.argv[1:]))
