#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each on its seeds for a
# bounded time as a CTest test; fails on any finding. Set VOLTRIM_FUZZ_SECONDS
# to fuzz longer. The corpus each run grows stays in build/fuzz/corpus for the
# next run; findings land in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
cmake --preset fuzz -DVOLTRIM_FUZZ_SECONDS="${VOLTRIM_FUZZ_SECONDS:-15}" >/dev/null
cmake --build --preset fuzz
echo "test-fuzz: built in $((SECONDS - started)) s"
ctest --preset fuzz
echo "test-fuzz: no findings in $((SECONDS - started)) s"
