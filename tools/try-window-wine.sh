#!/usr/bin/env bash
# Tries the Windows demo window (voltrim-demo.exe of the windows preset) as a
# person would, under wine on a virtual X display, with Qt's own windows
# platform: real key presses and mouse clicks through the X server.
#   - the window: titled "Voltrim V2", 889 x 555;
#   - Return in the text area, Return on the window, Space, Tab then Return:
#     the window stays, before and after an image is opened;
#   - Open the good sample in the file dialog, Update: "Upgrade successful"
#     (read from the record of updates, which holds the update's whole log);
#     Update again while the result box is open starts nothing;
#   - Open the other model's sample, Update: refused, "Product model error";
#   - a click on Exit ends the program with status 0.
# Takes a screenshot of the window over the success box into
# build/windows/window-trial.png (tools/test-windows.sh runs this; copy it to
# docs/ when the window changes). Every wait is bounded. Prints one line per
# step and "wine window trial: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
demo_exe=build/windows/app/voltrim-demo.exe
[ -f "$demo_exe" ] || {
    echo "wine window trial: $demo_exe is missing; build the windows preset first" >&2
    exit 1
}
for tool in Xvfb xdotool xdpyinfo xwd xwdtopnm pnmtopng wine; do
    command -v "$tool" >/dev/null || {
        echo "wine window trial: $tool is missing; run tools/install-deps.sh --windows" >&2
        exit 1
    }
done

export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wine-prefix}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/voltrim-wine-window.XXXXXX")
# Xvfb takes the first free display and writes its number once it serves:
# another virtual display on the machine does not get in the way.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
demo=
finish() {
    [ -z "$demo" ] || kill "$demo" 2>/dev/null
    tools/wine-run.sh stop
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    # What the demo said, for a failed run.
    cp "$scratch/demo.log" build/windows/window-trial-demo.log 2>/dev/null
    rm -rf "$scratch"
}
trap finish EXIT
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || {
    echo "wine window trial: Xvfb did not start a display within 10 s" >&2
    exit 1
}
export DISPLAY=:$(head -n1 "$scratch/display")
# A prefix left from the suite serves; its session starts afresh with the display.
tools/wine-run.sh start || exit 1

# The record of updates goes to the user's local application data folder.
record=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Voltrim/updates.log
rm -f "$record"

# Bounded as every wine program of the stage is: the trial takes about a minute.
env -u QT_QPA_PLATFORM VOLTRIM_WINE_LIMIT_S=300 tools/wine-run.sh "$demo_exe" >"$scratch/demo.log" 2>&1 &
demo=$!
window=""
for _ in $(seq 600); do
    window=$(xdotool search --name "^Voltrim V2$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || {
    echo "wine window trial: the window did not appear within 60 s"
    cat "$scratch/demo.log"
    exit 1
}
# Wine may place the window again once it is mapped: move it to the corner
# until it stays there (the screenshot is cut from there). The clicks below
# are relative to the window, so they land wherever it is.
position() { xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }
for _ in $(seq 20); do
    xdotool windowmove --sync "$window" 0 0 2>/dev/null || true
    sleep 0.5
    [ "$(position)" = "0,0" ] && break
done
echo "    the window is at $(position)"
sleep 1

passed=0
failed=0
alive() { kill -0 "$demo" 2>/dev/null; }
check() { # name, condition command
    if "${@:2}"; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1"
        failed=$((failed + 1))
    fi
    # Once the program has gone, the remaining steps have nothing to talk to.
    if ! alive && [ "$1" != "Exit ends the program with status 0" ]; then
        echo "wine window trial: the program ended; $passed passed, $failed failed"
        exit 1
    fi
}
click() {
    xdotool mousemove --window "$window" --sync "$1" "$2" click 1 2>/dev/null || true
    sleep 0.5
}
key() {
    xdotool key --window "$window" "$@" 2>/dev/null || true
    sleep 0.5
}
keys_leave_window_open() { # $1: when
    click 690 350; key Return; check "Return in the text area ($1)" alive
    click 400 180; key Return; check "Return on the window ($1)" alive
    key space; check "Space ($1)" alive
    key Tab Return; check "Tab then Return ($1)" alive
}
# Waits at most $1 tenths of a second for "${@:2}" to hold; says whether it did.
within() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
dialog_up() { [ -n "$(xdotool search --name '^Open$' 2>/dev/null | head -n 1)" ]; }
dialog_gone() { ! dialog_up; }
# Open: the file dialog starts among the demo's samples; type a name once the
# dialog is there, and go on once it has gone. A loaded machine can take
# seconds for either.
open_image() {
    click 110 235
    within 300 dialog_up || echo "    (no window titled Open after 30 s; typing anyway)"
    sleep 0.5
    xdotool type --delay 30 "$1"
    xdotool key Return
    within 300 dialog_gone || echo "    (the window titled Open is still there after 30 s)"
    sleep 1
}
entries() {
    local n
    n=$(grep -c '^== ' "$record" 2>/dev/null) || true
    echo "${n:-0}"
}
# Update with the mouse, for the Nth entry of the record. A click that a
# loaded machine let pass before the window took it is made again after 20 s:
# a second one is refused while an update runs or its result box is open, so
# it never adds an entry.
entries_reach() { [ "$(entries)" -ge "$1" ]; }
press_update() { # N
    click 110 345
    within 200 entries_reach "$1" || {
        echo "    (no entry $1 in the record 20 s after Update; pressing it again)"
        click 110 345
    }
}
screenshot() { # file
    local at
    at=$(position)
    xwd -root -silent | xwdtopnm 2>/dev/null |
        pnmcut -left "${at%,*}" -top "${at#*,}" -width 889 -height 555 | pnmtopng >"$1" 2>/dev/null
}
# Ok of the result box, centred on the window.
click_ok() { click 444 342; }
# Waits, at most 60 s, for the record to hold N entries; the last one's line.
record_entry() {
    local n=$1
    for _ in $(seq 600); do
        [ "$(entries)" -ge "$n" ] && grep '^== ' "$record" | tail -n 1 && return 0
        sleep 0.1
    done
    return 1
}
entry_says() { # entry number, text of its outcome, a log line it holds
    local line
    line=$(record_entry "$1") || {
        screenshot build/windows/window-trial-failed.png
        echo "    no entry $1 in $record within 60 s (screen in build/windows/window-trial-failed.png)"
        return 1
    }
    echo "    $line"
    grep -q -- "$2" <<<"$line" && grep -q -- "$3" "$record"
}
geometry_is() {
    local geometry
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
    echo "    geometry $geometry"
    [ "$geometry" = "$1" ]
}

check "the window is titled \"Voltrim V2\"" test "$(xdotool getwindowname "$window")" = "Voltrim V2"
check "the window is 889 x 555" geometry_is 889x555
xdotool windowactivate --sync "$window" 2>/dev/null || true
keys_leave_window_open "no image"

open_image "R7 firmware 1.0.20.prg"
keys_leave_window_open "image loaded"

press_update 1
check "Update ends in \"Upgrade successful\"" entry_says 1 'update succeeded' '√ Upgrade successful'
sleep 1
screenshot build/windows/window-trial.png
check "a screenshot of the window and its result box" test -s build/windows/window-trial.png
click 110 345
sleep 2
check "Update pressed under the result box: the window stays" alive
check "and it starts no update" test "$(entries)" -eq 1
click_ok
check "the window is still there after Ok" alive

open_image "R9 Pro firmware (another model).prg"
press_update 2
check "Update with the other model's image is refused: \"Product model error\"" \
    entry_says 2 'update failed: incompatible charger' '× Product model error'
sleep 1
click_ok

# Exit with the mouse: status 0.
click 870 21
status=0
for _ in $(seq 100); do alive || break; sleep 0.1; done
if alive; then
    kill "$demo"
    status=1
else
    wait "$demo" || status=$?
fi
demo=
check "Exit ends the program with status 0" test "$status" -eq 0
echo "wine window trial: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
