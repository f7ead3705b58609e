#!/usr/bin/env bash
# Every test stage, from a fresh clone: installs what the stages need, then
# runs each stage's workflow preset (configure, build, test). Two lanes of
# stages run side by side, each in its own order, and the real-kernel stage
# runs last, alone; a lane stops at its first failing stage, and the other
# starts no stage after that. Each line of a stage's output starts with the
# stage's name. No display is needed. Each stage also runs alone: cmake
# --workflow --preset STAGE (docs/development.md says what each runs and what
# tools/install-deps.sh option it needs).
#
# The lanes share no build folder, no display (each window trial starts its
# own Xvfb) and no wine prefix; every stage bounds its own programs.
#   VOLTRIM_TEST_LANES=1  one lane: every stage in turn, as a list
set -euo pipefail
cd "$(dirname "$0")/.."

# The build folder build/dev and its stages in one lane, the sanitizers
# after them; the browser and Windows stages and the shorter ones in the other.
lane_a=(
  format          # every C++ file against .clang-format
  dev             # the suite, and the CLI rows on simulated chargers
  no-qt           # the Qt-free libraries with Qt out of reach
  package         # the Debian package, lintian, AppStream
  window          # the demo window driven on a virtual display
  dev-asan        # the suite under AddressSanitizer and UBSan
)
lane_b=(
  web             # the browser page and its tests in headless Chromium
  windows         # the Windows suite under wine, and the CLI rows there
  windows-window  # the Windows demo window under wine
  installer       # the Windows packages installed and removed under wine
  dev-tsan        # the threaded suites under ThreadSanitizer
  fuzz            # each fuzz target for a bounded time
  bench           # each benchmark once, briefly
)
# Last, as its guests run programs of the dev, windows and web builds.
last=(
  kernel          # the guests in qemu: hidraw, wine and browser rows
)

failed=$(mktemp)
trap 'rm -f "$failed"' EXIT

# Runs the stages given in turn; stops at the first that fails, or when a
# stage of the other lane has failed.
run_stages() {
  local stage stage_started status
  for stage in "$@"; do
    if [ -s "$failed" ]; then
      echo "test: the stage $stage is not run, as $(head -n1 "$failed") failed"
      return 1
    fi
    stage_started=$SECONDS
    set +e
    cmake --workflow --preset "$stage" 2>&1 | sed -u "s/^/[$stage] /"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
      echo "$stage" >>"$failed"
      echo "test: the stage $stage FAILED after $((SECONDS - stage_started)) s" >&2
      return 1
    fi
    echo "test: the stage $stage passed in $((SECONDS - stage_started)) s"
  done
}

tools/install-deps.sh --all
started=$SECONDS
if [ "${VOLTRIM_TEST_LANES:-2}" = 1 ]; then
  run_stages "${lane_a[@]}" "${lane_b[@]}" || exit 1
else
  run_stages "${lane_a[@]}" &
  a=$!
  run_stages "${lane_b[@]}" &
  b=$!
  status=0
  wait "$a" || status=1
  wait "$b" || status=1
  [ "$status" -eq 0 ] || exit 1
fi
run_stages "${last[@]}" || exit 1
echo "test: every stage passed in $((SECONDS - started)) s"
