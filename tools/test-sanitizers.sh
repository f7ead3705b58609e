#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (preset dev-asan), then the threaded suites under
# ThreadSanitizer (preset dev-tsan). Any report fails the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in dev-asan dev-tsan; do
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  built=$SECONDS
  ctest --preset "$preset"
  echo "test-sanitizers: $preset built in $((built - started)) s, tests ran in $((SECONDS - built)) s"
done
