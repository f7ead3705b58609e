#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (no display
# needed), then the Debian package's test, the Windows build's tests under
# wine, then the real-kernel test in virtual machines.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --workflow --preset dev
tools/test-package.sh
tools/test-windows.sh
tools/test-kernel.sh
