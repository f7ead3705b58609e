#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (no display
# needed): the suite, the Debian package, the suite under the sanitizers, the
# fuzz targets, the Windows build's tests under wine, then the real-kernel test
# in virtual machines.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --windows
cmake --workflow --preset dev
tools/test-package.sh
tools/test-sanitizers.sh
tools/test-fuzz.sh
tools/test-windows.sh
tools/test-kernel.sh
