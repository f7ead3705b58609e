#!/usr/bin/env python3
"""The format stage: every tracked C++ file against .clang-format, without
changing any. Names each file that clang-format would change and fails when
there is one. Format a file with: clang-format -i FILE
"""

import re
import shutil
import subprocess

import bounded

LIMIT_S = 240


def main():
    if not shutil.which("clang-format"):
        raise bounded.Failed("no clang-format here; tools/install-deps.sh --format installs it")
    files = subprocess.run(["git", "ls-files", "--", "*.cpp", "*.h"], capture_output=True, text=True,
                           check=True, timeout=60).stdout.split()
    # One run over all files; each difference is reported as FILE:LINE:COLUMN: error: ...
    result = bounded.run(["clang-format", "--dry-run", "--Werror", *files], LIMIT_S)
    if result.hung:
        raise bounded.Hang(f"clang-format did not end within {LIMIT_S} s")
    differing = sorted({m.group(1) for m in re.finditer(r"^([^:\n]+):\d+:\d+: error:", result.err, re.M)})
    if differing:
        raise bounded.Failed("these differ from .clang-format (clang-format -i FILE fixes one):\n  " +
                             "\n  ".join(differing))
    if result.status != 0:
        raise bounded.Failed(f"clang-format ended with status {result.status}:\n{result.err}")
    bounded.say("format", f"every tracked C++ file follows .clang-format ({len(files)} files)")
    return 0


if __name__ == "__main__":
    bounded.main("format", main)
