#!/usr/bin/env bash
# Tries the demo window as a person would, on a virtual X display: real key
# presses and mouse clicks through the X server, not Qt's test events.
#   - Return in the text area, Return on the window, Space, Tab then Return:
#     the window stays, before and after an image is opened;
#   - Update, then Update again while the result box is open;
#   - a click on Exit ends the program with status 0.
# Prints one line per step and "window trial: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --window-trial
cmake --preset dev >/dev/null
cmake --build --preset dev --target voltrim-demo >/dev/null

display=:93
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
log=$(mktemp)
trap 'kill $xvfb 2>/dev/null; rm -f "$log"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

QT_QPA_PLATFORM=xcb build/dev/app/voltrim-demo >"$log" 2>&1 &
demo=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name "^Voltrim V2$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "window trial: the window did not appear"; cat "$log"; exit 1; }
xdotool windowmove --sync "$window" 0 0
sleep 0.5

passed=0; failed=0
alive() { kill -0 "$demo" 2>/dev/null; }
check() { # name, condition command
  if "${@:2}"; then echo "ok   $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi
  # Once the program has gone, the remaining steps have nothing to talk to.
  if ! alive && [ "$1" != "Exit ends the program with status 0" ]; then
    echo "window trial: the program ended; $passed passed, $failed failed"
    exit 1
  fi
}
click() { xdotool mousemove --sync "$1" "$2" click 1 2>/dev/null || true; sleep 0.4; }
key() { xdotool key --window "$window" "$@" 2>/dev/null || true; sleep 0.4; }
keys_leave_window_open() { # $1: when
  click 690 350; key Return; check "Return in the text area ($1)" alive
  click 400 180; key Return; check "Return on the window ($1)" alive
  key space; check "Space ($1)" alive
  key Tab Return; check "Tab then Return ($1)" alive
}

xdotool windowactivate --sync "$window" 2>/dev/null || true
keys_leave_window_open "no image"

# Open: the file dialog starts among the demo's samples; type the good one's name.
click 110 235
sleep 1
xdotool type --delay 20 "R7 firmware 1.0.20.prg"; xdotool key Return; sleep 1
keys_leave_window_open "image loaded"

# Update; a second press while the result box is open must start nothing.
click 110 345
sleep 8
click 110 345
sleep 3
check "Update pressed under the result box: the window stays" alive
xdotool key Return; sleep 0.5   # Ok of the result box (it has the focus)
check "the window is still there after Ok" alive

# Exit with the mouse: status 0.
click 870 21
status=0
for _ in $(seq 30); do alive || break; sleep 0.1; done
if alive; then kill "$demo"; status=1; else wait "$demo" || status=$?; fi
check "Exit ends the program with status 0" test "$status" -eq 0
echo "window trial: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
