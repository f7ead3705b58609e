#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the preset 'windows' (the Qt-free
# parts and the program's .rc) and runs its test programs under wine, in a wine
# prefix made afresh in a scratch folder and removed afterwards. Headless: wine
# needs no display for these. Fails on any failure and says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/voltrim-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
# No Mono or Gecko to offer for installing in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

finish() {
    local status=$?
    wineserver -k >/dev/null 2>&1 || true # this prefix's server only
    rm -rf "$scratch"
    if [ "$status" -eq 0 ]; then
        echo "test-windows: passed in $(($(date +%s) - started)) s"
    else
        echo "test-windows: FAILED (exit $status) after $(($(date +%s) - started)) s" >&2
    fi
}
trap finish EXIT

cmake --preset windows
cmake --build --preset windows

prefixStarted=$(date +%s)
# One server for the whole run, so that each test program does not start its own.
mkdir "$WINEPREFIX"
wineserver -p
# Without the 32-bit part wine complains about syswow64; that is harmless here.
if ! wineboot --init >"$scratch/wineboot.log" 2>&1; then
    cat "$scratch/wineboot.log" >&2
    exit 1
fi
echo "test-windows: wine prefix made in $(($(date +%s) - prefixStarted)) s"

ctest --preset windows
