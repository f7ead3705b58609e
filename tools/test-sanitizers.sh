#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (preset dev-asan), then the threaded suites under
# ThreadSanitizer (preset dev-tsan). Any report fails the run. The presets hold
# the sanitizers' options, and run each test program once with all its cases.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in dev-asan dev-tsan; do
  started=$SECONDS
  cmake --workflow --preset "$preset"
  echo "test-sanitizers: $preset built and ran in $((SECONDS - started)) s"
done
