#!/usr/bin/env bash
# Installs what building and running the window needs (and nothing that only
# the tests need), builds the demo with the preset demo, and starts the
# window with the simulated charger. Arguments go to voltrim-demo.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset demo
cmake --build --preset demo
exec build/demo/app/voltrim-demo "$@"
