#!/usr/bin/env bash
# Tries the demo window as a person would, on a virtual X display: real key
# presses and mouse clicks through the X server, not Qt's test events.
#   - Return in the text area, Return on the window, Space, Tab then Return:
#     the window stays, before and after an image is opened;
#   - Update, then Update again while the result box is open;
#   - the shortcuts as real key presses (XTEST) with the window focused:
#     Ctrl+U updates, and starts nothing under the result box; while an
#     update runs Ctrl+L, Ctrl+O and Ctrl+Q are refused; Ctrl+L switches the
#     language; Ctrl+O opens the file dialog; Ctrl+M minimises (there is no
#     window manager to hide the window: the row checks that it stays);
#     the updates are read back from the demo's record of updates;
#   - a click on Exit ends the program with status 0, and so does Ctrl+Q in
#     a second run.
# Prints one line per step and "window trial: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --window-trial
cmake --preset dev >/dev/null
cmake --build --preset dev --target voltrim-demo >/dev/null

log=$(mktemp)
state=$(mktemp -d) # the demo's record of updates goes here
# Xvfb takes the first free display and writes its number once it serves:
# another virtual display on the machine does not get in the way.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$state/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$log" "$state"' EXIT
for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
[ -s "$state/display" ] || {
  echo "window trial: Xvfb did not start a display within 10 s" >&2
  exit 1
}
export DISPLAY=:$(head -n1 "$state/display")

start_demo() {
  XDG_STATE_HOME=$state QT_QPA_PLATFORM=xcb build/dev/app/voltrim-demo >"$log" 2>&1 &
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
}
start_demo

passed=0; failed=0
alive() { kill -0 "$demo" 2>/dev/null; }
check() { # name, condition command
  if "${@:2}"; then echo "ok   $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi
  # Once the program has gone, the remaining steps have nothing to talk to.
  if ! alive && [[ $1 != *"ends the program with status 0" ]]; then
    echo "window trial: the program ended; $passed passed, $failed failed"
    exit 1
  fi
}
click() { xdotool mousemove --sync "$1" "$2" click 1 2>/dev/null || true; sleep 0.4; }
# A real key press through XTEST into the focused window. Without a window
# manager nothing activates the window, so it is given the X focus first.
press() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key "$@" 2>/dev/null || true; sleep 0.5; }
records() { grep -c '^== ' "$state/voltrim/updates.log" 2>/dev/null || true; }
wait_records() { # until the record holds $1 entries, at most $2 seconds
  for _ in $(seq $(($2 * 10))); do [ "$(records)" -ge "$1" ] && { sleep 1; return 0; }; sleep 0.1; done
  return 1
}
last_record_has() { awk '/^== /{entry=""} {entry=entry $0 "\n"} END{printf "%s", entry}' "$state/voltrim/updates.log" | grep -qF "$1"; }
no_file_dialog() { ! xdotool search --name "^Open$" >/dev/null 2>&1; }
file_dialog() { xdotool search --name "^Open$" >/dev/null 2>&1; }
ended_with() { # $1: status; waits for the program to end
  local status=0
  for _ in $(seq 30); do alive || break; sleep 0.1; done
  if alive; then kill "$demo"; status=1; else wait "$demo" || status=$?; fi
  test "$status" -eq "$1"
}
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
press Return   # Ok of the result box (it has the focus)
check "the window is still there after Ok" alive

# The shortcuts. The record of updates shows what each update was, in which language.
n=$(records)
press ctrl+u
check "Ctrl+U updates the charger" wait_records $((n + 1)) 20
press ctrl+u
sleep 10   # an update wrongly started here would have ended and been recorded
check "Ctrl+U under the result box starts nothing" test "$(records)" -eq $((n + 1))
press Return   # Ok of the result box

press ctrl+u
sleep 0.5
press ctrl+l
press ctrl+o
press ctrl+q
check "Ctrl+Q while an update runs: the window stays" alive
check "Ctrl+O while an update runs: no file dialog" no_file_dialog
check "the update started with Ctrl+U ends" wait_records $((n + 2)) 20
check "Ctrl+L while an update runs: the language stays" last_record_has "→ Check boot connect"
press Return

press ctrl+l
press ctrl+u
wait_records $((n + 3)) 20 || true
check "Ctrl+L switches the language: the next update's log is Chinese" last_record_has "→ 检查Boot连接"
press Return
press ctrl+l

press ctrl+o
sleep 1
check "Ctrl+O opens the file dialog" file_dialog
xdotool type --delay 20 "R7 firmware (damaged payload).prg"; xdotool key Return; sleep 1
press ctrl+u
wait_records $((n + 4)) 20 || true
check "Ctrl+U updates with the image Ctrl+O chose" last_record_has "R7 firmware (damaged payload).prg"
press Return

press ctrl+m
check "Ctrl+M minimises: the window stays" alive

# Exit with the mouse: status 0.
click 870 21
check "Exit ends the program with status 0" ended_with 0

# Ctrl+Q in a second run: status 0.
start_demo
press ctrl+q
check "Ctrl+Q ends the program with status 0" ended_with 0
echo "window trial: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
