#!/usr/bin/env bash
# The Windows stage of the tests: builds Qt for Windows unless the machine has
# it (tools/build-qt-windows.sh), cross-builds every program and test program
# with the preset 'windows' and runs the whole suite under wine, in a wine
# prefix made afresh; then drives the Windows window on a virtual display
# (tools/try-window-wine.sh), and installs, runs and uninstalls the installer
# (packaging/windows/test-installer.sh). Every wine program is bounded
# (tools/wine-run.sh), and so is each step here: a hang ends the stage with
# the name of what it waited on. Fails on any failure; says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
step_started=$started

# Generous: on a quiet machine the suite takes a few minutes.
suite_limit_s=2400
step_limit_s=900

finish() {
    local status=$?
    # Whatever still runs on the stage's prefix ends with the stage.
    WINEPREFIX=$PWD/build/windows/wine-prefix tools/wine-run.sh stop || true
    if [ "$status" -eq 0 ]; then
        echo "test-windows: passed in $(($(date +%s) - started)) s"
    else
        echo "test-windows: FAILED (exit $status) after $(($(date +%s) - started)) s" >&2
    fi
}
trap finish EXIT

step_done() {
    echo "test-windows: $1 in $(($(date +%s) - step_started)) s"
    step_started=$(date +%s)
}
bounded() { # limit, what, command...
    local limit=$1 what=$2 status=0
    shift 2
    timeout --kill-after=30 "$limit" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "test-windows: HANG: $what did not end within $limit s" >&2
    fi
    return "$status"
}

tools/build-qt-windows.sh --check || bounded 5400 "the Qt build" tools/build-qt-windows.sh
step_done "Qt for Windows ready"
VOLTRIM_WINE_FRESH_PREFIX=1 bounded "$suite_limit_s" "the windows workflow (build and suite)" \
    cmake --workflow --preset windows
step_done "built and tested under wine"
bounded "$step_limit_s" "the window trial under wine" tools/try-window-wine.sh
step_done "window trial"
bounded "$step_limit_s" "the installer test" packaging/windows/test-installer.sh
step_done "installer test"
