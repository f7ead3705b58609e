#!/usr/bin/env bash
# Runs the Windows build's programs under wine so that no run can hang: the
# emulator of the windows preset (CTest starts every test program through it)
# and the start and end of the wine session the tests share.
#
#   wine-run.sh start            make the prefix if it is missing, and start the
#                                session the tests share (CTest's wine fixture)
#   wine-run.sh stop             end that session and everything in the prefix
#   wine-run.sh PROGRAM ARGS...  run PROGRAM under wine, bounded
#
# A program's output goes through files, never straight to the caller's pipe:
# a process that wine starts on the program's behalf (its system services) can
# inherit those descriptors and hold them open long after the program ended,
# and a caller that waits for the end of the output would wait with it. Only
# the program's own process is waited for, for at most VOLTRIM_WINE_LIMIT_S
# seconds (default 240); then it is killed, reported as a hang, and the
# prefix's wine processes at that moment are listed: what it waited on.
#
# Environment: WINEPREFIX (required; the windows test preset sets it);
# VOLTRIM_WINE_FRESH_PREFIX=1 makes start remove the prefix and make it anew.
set -uo pipefail

[ -n "${WINEPREFIX:-}" ] || {
    echo "wine-run: WINEPREFIX is not set" >&2
    exit 2
}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko to offer for installing in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset WAYLAND_DISPLAY
limit_s=${VOLTRIM_WINE_LIMIT_S:-240}
keeper_pid_file=$WINEPREFIX.keeper-pid
# Without the 32-bit part wine warns about syswow64; nothing here needs it.
noise='wine: configuration in|syswow64|wine32 is missing|multiarch|dpkg --add-architecture|apt-get install wine32'

say() { echo "wine-run: $*" >&2; }

# Every wine process that runs on this prefix: wineserver, the services, the
# programs. One line each: pid, state, what the kernel has it wait in, command.
prefix_processes() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null || continue
        printf '  %s %s wchan=%s %s\n' "$pid" "$(awk '{print $3}' "$dir/stat" 2>/dev/null)" \
            "$(cat "$dir/wchan" 2>/dev/null)" "$(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | cut -c1-160)"
    done
}

# Runs "$@" with stdin from /dev/null and output into files, and waits for
# that process alone, at most $1 seconds. At the limit, the prefix's processes
# are listed into $2.hang while they still wait, the program is killed, and
# the status is 124.
bounded() {
    local limit=$1 out=$2 pid deadline
    shift 2
    "$@" </dev/null >"$out.out" 2>"$out.err" &
    pid=$!
    deadline=$((SECONDS + limit))
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            prefix_processes >"$out.hang"
            kill -TERM "$pid" 2>/dev/null
            sleep 2
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            return 124
        fi
        sleep 0.1
    done
    wait "$pid"
}

stop_session() {
    if [ -f "$keeper_pid_file" ]; then
        # The keeper runs in a process group of its own; its pid is the group's.
        kill -TERM -- "-$(cat "$keeper_pid_file")" 2>/dev/null || true
        rm -f "$keeper_pid_file"
    fi
    timeout --kill-after=5 30 wineserver -k >/dev/null 2>&1 || true
    timeout --kill-after=5 30 wineserver -w >/dev/null 2>&1 ||
        say "wine processes of $WINEPREFIX still run after 30 s:"$'\n'"$(prefix_processes)"
}

start_session() {
    local scratch started status
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
    trap 'rm -rf "$scratch"' RETURN
    stop_session
    started=$(date +%s)
    if [ "${VOLTRIM_WINE_FRESH_PREFIX:-}" = 1 ]; then
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$(dirname "$WINEPREFIX")"
        bounded 300 "$scratch/wineboot" wineboot --init
        status=$?
        if [ "$status" -ne 0 ]; then
            grep -Ev "$noise" "$scratch/wineboot.err" >&2
            [ "$status" -eq 124 ] && say "HANG: wineboot --init did not end within 300 s; this prefix's processes then:"$'\n'"$(cat "$scratch/wineboot.hang")"
            say "making the prefix $WINEPREFIX failed (exit $status)"
            return 1
        fi
        # The session that made the prefix ends with a second set of system
        # services starting beside the first; some seconds later that set's
        # HID bus takes wine's virtual mouse and keyboard away from SetupAPI.
        # So that session is let end, and the tests run in a new one.
        if ! timeout 120 wineserver -w; then
            say "HANG: the session that made the prefix did not end within 120 s; its processes:"$'\n'"$(prefix_processes)"
            return 1
        fi
        say "prefix $WINEPREFIX made in $(($(date +%s) - started)) s"
    fi
    # The keeper is the session's first process, so the services that wine
    # starts with the session inherit its descriptors (none that anyone
    # waits on), not a test's; and as long as it waits on its input, the
    # session and its services stay up from one test program to the next.
    # Bounded: its input ends after an hour.
    setsid bash -c 'sleep 3600 | exec wine cmd.exe' </dev/null >/dev/null 2>&1 &
    echo $! >"$keeper_pid_file"
    # The session is up once a program can start and end in it.
    bounded 120 "$scratch/ready" wine cmd.exe /c exit
    status=$?
    if [ "$status" -ne 0 ]; then
        [ "$status" -eq 124 ] && say "HANG: no program ended in the new session within 120 s; this prefix's processes then:"$'\n'"$(cat "$scratch/ready.hang")"
        say "the wine session did not start (exit $status)"
        return 1
    fi
    say "session up in $(($(date +%s) - started)) s"
}

case "${1:-}" in
start)
    start_session
    exit
    ;;
stop)
    stop_session
    exit 0
    ;;
"")
    echo "usage: $0 start | stop | PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
bounded "$limit_s" "$scratch/run" wine "$@"
status=$?
cat "$scratch/run.out"
grep -Ev "$noise" "$scratch/run.err" >&2
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [ ! -s "$scratch/run.out" ]; then
    say "$* printed nothing and ended with status $status; what wine said:"
    sed 's/^/  /' "$scratch/run.err" >&2
fi
if [ "$status" -eq 124 ]; then
    say "HANG: $* did not end within $limit_s s and was killed; this prefix's wine processes then:"
    cat "$scratch/run.hang" >&2
fi
exit "$status"
