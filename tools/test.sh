#!/usr/bin/env bash
# Every test stage, from a fresh clone: installs what the stages need, then
# runs each stage's workflow preset (configure, build, test) in the order
# below and stops at the first that fails. No display is needed. Each stage
# also runs alone: cmake --workflow --preset STAGE (docs/development.md says
# what each runs and what tools/install-deps.sh option it needs).
#
# The stages of one line run side by side: they share no build folder, no
# display and no wine prefix, and one or more of them spends most of its time
# waiting (on a window, a wine program, a package being installed) rather
# than computing.
# Their output comes each at once when the line is done, each line of it
# starting with the stage's name.
set -euo pipefail
cd "$(dirname "$0")/.."

# In this order: the cheap checks first; the real-kernel stage last, as its
# guests run programs of the windows and web builds.
stages=(
  "format"                  # every C++ file against .clang-format
  "dev"                     # the suite, and the CLI rows on simulated chargers
  "no-qt"                   # the Qt-free libraries with Qt out of reach
  "package"                 # the Debian package, lintian, AppStream
  "dev-asan"                # the suite under AddressSanitizer and UBSan
  "fuzz"                    # each fuzz target for a bounded time
  "web"                     # the browser page and its tests in headless Chromium
  "window windows"          # the demo window driven on a virtual display; the
                            # Windows suite under wine, and the CLI rows there
  "windows-window"          # the Windows demo window under wine
  "installer dev-tsan bench" # the Windows packages installed and removed under
                            # wine; the threaded suites under ThreadSanitizer;
                            # each benchmark once, briefly
  "kernel"                  # the guests in qemu: hidraw, wine and browser rows
)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Runs one stage, its output into its log; its status.
run_stage() {
  local stage=$1 stage_started=$SECONDS status=0
  cmake --workflow --preset "$stage" >"$logs/$stage" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "test: the stage $stage FAILED after $((SECONDS - stage_started)) s" >>"$logs/$stage.result"
  else
    echo "test: the stage $stage passed in $((SECONDS - stage_started)) s" >>"$logs/$stage.result"
  fi
  return "$status"
}

tools/install-deps.sh --all
started=$SECONDS
for line in "${stages[@]}"; do
  read -r -a together <<<"$line"
  if [ "${#together[@]}" -eq 1 ]; then
    stage=${together[0]}
    stage_started=$SECONDS
    if ! cmake --workflow --preset "$stage"; then
      echo "test: the stage $stage FAILED after $((SECONDS - stage_started)) s" >&2
      exit 1
    fi
    echo "test: the stage $stage passed in $((SECONDS - stage_started)) s"
    continue
  fi
  pids=()
  for stage in "${together[@]}"; do
    run_stage "$stage" &
    pids+=($!)
  done
  failed=0
  for i in "${!together[@]}"; do
    wait "${pids[$i]}" || failed=1
  done
  for stage in "${together[@]}"; do
    sed "s/^/[$stage] /" "$logs/$stage"
  done
  for stage in "${together[@]}"; do
    cat "$logs/$stage.result"
  done
  [ "$failed" -eq 0 ] || exit 1
done
echo "test: every stage passed in $((SECONDS - started)) s"
