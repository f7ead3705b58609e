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
    exec 3>&- # ends the keeper's input, and so the keeper
    wineserver -k >/dev/null 2>&1 || true # this prefix's server and whatever still runs on it
    wait || true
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
# Without the 32-bit part wine complains about syswow64; that is harmless here.
if ! wineboot --init >"$scratch/wineboot.log" 2>&1; then
    cat "$scratch/wineboot.log" >&2
    exit 1
fi
# The session that made the prefix ends with a second set of system services
# starting beside the first; some seconds later the second set's HID bus takes
# wine's virtual mouse and keyboard away from SetupAPI. So that session is let
# end, and the tests run in a new one.
wineserver -w
# A program that waits on its input keeps the new session, and so its services,
# up from one test program to the next: each need not start them again.
mkfifo "$scratch/keeper-input"
wine cmd.exe <"$scratch/keeper-input" >/dev/null 2>&1 &
exec 3>"$scratch/keeper-input"
echo "test-windows: wine prefix made in $(($(date +%s) - prefixStarted)) s"

ctest --preset windows
