#!/usr/bin/env bash
# Every test stage, from a fresh clone: installs what the stages need, then
# runs each stage's workflow preset (configure, build, test) in the order
# below and stops at the first that fails. No display is needed. Each stage
# also runs alone: cmake --workflow --preset STAGE (docs/development.md says
# what each runs and what tools/install-deps.sh option it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

# In this order: the cheap checks first; the real-kernel stage last, as its
# guests run programs of the windows and web builds.
stages=(
  format          # every C++ file against .clang-format
  dev             # the suite, and the CLI rows on simulated chargers
  no-qt           # the Qt-free libraries with Qt out of reach
  package         # the Debian package, lintian, AppStream
  window          # the demo window driven on a virtual display
  dev-asan        # the suite under AddressSanitizer and UBSan
  dev-tsan        # the threaded suites under ThreadSanitizer
  fuzz            # each fuzz target for a bounded time
  bench           # each benchmark once, briefly
  web             # the browser page and its tests in headless Chromium
  windows         # the Windows suite under wine, and the CLI rows there
  windows-window  # the Windows demo window under wine
  installer       # the Windows packages installed and removed under wine
  kernel          # the guests in qemu: hidraw, wine and browser rows
)

tools/install-deps.sh --all
started=$SECONDS
for stage in "${stages[@]}"; do
  stage_started=$SECONDS
  if ! cmake --workflow --preset "$stage"; then
    echo "test: the stage $stage FAILED after $((SECONDS - stage_started)) s" >&2
    exit 1
  fi
  echo "test: the stage $stage passed in $((SECONDS - stage_started)) s"
done
echo "test: every stage passed in $((SECONDS - started)) s"
