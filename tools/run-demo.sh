#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window with the simulated charger.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset dev
cmake --build --preset dev --target voltrim-demo
exec build/dev/app/voltrim-demo "$@"
