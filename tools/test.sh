#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (no display
# needed), then the real-kernel test in a virtual machine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --workflow --preset dev
tools/test-kernel.sh
