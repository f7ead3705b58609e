#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (preset dev-asan), then the threaded suites under
# ThreadSanitizer (preset dev-tsan). Any report fails the run.
#
# Each test program runs once with all its cases, not once per case as ctest
# does: a sanitized program's start (shadow memory, Qt) costs up to a second
# here, which over some 250 cases is minutes; in one process the suites take
# seconds. ctest still tells which programs the preset's tests live in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The same options as the test presets give ctest.
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:external_symbolizer_path=/usr/lib/llvm-16/bin/llvm-symbolizer"

for preset in dev-asan dev-tsan; do
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  built=$SECONDS

  mapfile -t programs < <(ctest --preset "$preset" -N -V |
    sed -n 's/^.*Test command: \([^ ]*\) .*/\1/p' | sort -u)
  if [ ${#programs[@]} -eq 0 ]; then
    echo "test-sanitizers: $preset has no tests" >&2
    exit 1
  fi
  failed=()
  for program in "${programs[@]}"; do
    echo "test-sanitizers: $preset: ${program#"$root"/}"
    timeout 900 "$program" --gtest_brief=1 || failed+=("${program##*/}")
  done
  echo "test-sanitizers: $preset built in $((built - started)) s, ${#programs[@]} programs ran in $((SECONDS - built)) s"
  if [ ${#failed[@]} -ne 0 ]; then
    echo "test-sanitizers: $preset: failed: ${failed[*]}" >&2
    exit 1
  fi
done
