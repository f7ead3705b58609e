#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (no display
# needed): the layout of the C++ files, the suite, the Qt-free libraries with Qt
# out of reach, the Debian package, the suite under the sanitizers, the fuzz
# targets, a short run of each benchmark, the browser page with its tests in
# headless Chromium, the Windows build's tests under wine, then the
# real-kernel test in virtual machines.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --windows --bench --web
# Fails on any C++ file that differs from .clang-format.
tools/check-format.sh
cmake --workflow --preset dev
cmake --workflow --preset no-qt
tools/test-package.sh
tools/test-sanitizers.sh
tools/test-fuzz.sh
cmake --workflow --preset bench
cmake --workflow --preset web
tools/test-windows.sh
tools/test-kernel.sh
