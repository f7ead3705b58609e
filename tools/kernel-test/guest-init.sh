#!/bin/busybox sh
# /init of the real-kernel test's guests: mounts what the programs need, loads
# the HID modules (without hid-generic no hidraw node appears), runs the test
# that VOLTRIM_GUEST names and powers off. Kernel parameters NAME=value arrive
# here as environment variables. Everything goes to the serial console, where
# the host reads the result line.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/shm
mount -t tmpfs tmpfs /dev/shm

# The first line on the console follows the firmware's escape sequences.
echo
modules_loaded=yes
for module in hid uhid hid-generic; do
    if ! insmod "/lib/modules/$module.ko"; then
        echo "guest: insmod $module failed"
        modules_loaded=no
    fi
done
uptime_s() {
    cut -d' ' -f1 /proc/uptime
}

# start_charger LOG [--expect-flash FILE]: starts voltrim-uhid-charger in the
# background with its output in LOG; its process in charger_pid, its node in
# charger_node (empty when none appeared within 10 s).
start_charger() {
    charger_log=$1
    shift
    /voltrim-uhid-charger "$@" >"$charger_log" 2>&1 &
    charger_pid=$!
    tries=0
    until grep -q '^uhid-charger: /dev/' "$charger_log" || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    charger_node=$(sed -n 's|^uhid-charger: \(/dev/.*\)$|\1|p' "$charger_log")
}

# stop_charger PID LOG: unplugs the charger and shows what it saw after its
# node line; its status (0: no broken report, and the flash as expected).
stop_charger() {
    kill -TERM "$1"
    wait "$1"
    stopped_status=$?
    grep -v '^uhid-charger: /dev/' "$2"
    return $stopped_status
}

# voltrim-cli.exe, the Windows tool, under wine: wine's HID bus reads the
# hidraw nodes of the chargers that voltrim-uhid-charger plays, and the tool
# reaches them through SetupAPI, hid.dll and overlapped I/O. udevd tells wine
# of every charger that comes or goes after it started. Each session is shown
# on the console behind "wcli| ".
wine_test() {
    export HOME=/root USER=root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p /run/udev
    /lib/systemd/systemd-udevd --daemon --resolve-names=never
    echo "guest: udevd started after $(uptime_s) s"
    # The first wine program of the session starts wine's services, its HID
    # bus among them; a program that waits on its input keeps the session up
    # from one command to the next (its input ends at power-off).
    sleep 100000 | /usr/lib/wine/wine64 cmd.exe >/dev/null 2>&1 &
    echo "guest: starting wine after $(uptime_s) s"
    # 8184 bytes: pack pads them with 0xFF to 8192, which the flash must hold.
    head -c 8184 /dev/urandom >/tmp/app.bin
    { cat /tmp/app.bin; printf '\377\377\377\377\377\377\377\377'; } >/tmp/app-padded.bin
    cli_exe=/voltrim-cli.exe
    cli_show=wcli
    cli_name=wine-cli
    cli "pack" 0 '^wrote Z:\\tmp\\R7.prg: ' pack --payload 'Z:\tmp\app.bin' --model R7 --maker Orvik \
        --hw 1.0.0 --sw 1.0.20 -o 'Z:\tmp\R7.prg'
    echo "guest: wine's first program ended after $(uptime_s) s"
    cli "pack, other model" 0 '^wrote Z:\\tmp\\R9.prg: ' pack --payload 'Z:\tmp\app.bin' --model R9 \
        --maker Orvik --hw 1.0.0 --sw 1.0.20 -o 'Z:\tmp\R9.prg'
    cli "inspect" 0 'full check passed' inspect 'Z:\tmp\R7.prg'

    # Wine's bus drops a charger that was pulled out some moments after its
    # node went, and until then lists it: a row that starts a fresh charger
    # first waits, at most 30 s, until wine lists none, so that the tool finds
    # the new one and not the one gone.
    no_charger_listed() {
        local tries=0
        while /usr/lib/wine/wine64 /voltrim-cli.exe list 2>/dev/null | grep -q '0483:5750'; do
            tries=$((tries + 1))
            if [ $tries -ge 30 ]; then
                echo "guest: wine still lists a charger that was pulled out after 30 tries"
                return
            fi
            sleep 1
        done
    }
    start_charger /tmp/charger-a.log --expect-flash /tmp/app-padded.bin
    a_pid=$charger_pid
    # --wait: wine's bus offers a charger some moments after its node appears.
    cli "info --image" 0 'passes the compatibility check' info --image 'Z:\tmp\R7.prg' --wait 30
    cli "list" 0 '  0483:5750  usage 008c:0006  input 65 bytes  output 65 bytes$' list
    cli "info --image, other model" 5 'fails the compatibility check: Product model error' \
        info --image 'Z:\tmp\R9.prg'
    cli "update" 0 '^√ Upgrade successful$' update 'Z:\tmp\R7.prg'
    check_charger "flash after update" "$a_pid" /tmp/charger-a.log

    for stage in erase write verify; do
        case $stage in
            erase) line='^× Erasure failure$' ;;
            # The write stage's failure ends its open line: "→ Write application data× Data read timeout".
            write) line='× Data read timeout$' ;;
            verify) line='^× Data Check failure$' ;;
        esac
        no_charger_listed
        start_charger /tmp/charger-$stage.log --unplug-at $stage
        unplug_pid=$charger_pid
        cli "unplug during $stage" 1 "$line" update 'Z:\tmp\R7.prg' --wait 30
        if stop_charger "$unplug_pid" /tmp/charger-$stage.log && grep -q 'pulled out' /tmp/charger-$stage.log; then
            cli_row "unplug during $stage: the charger" yes "pulled out, every report well-formed"
        else
            cli_row "unplug during $stage: the charger" no "see the charger's lines above"
        fi
    done
    no_charger_listed
    start_charger /tmp/charger-e.log --expect-flash /tmp/app-padded.bin
    e_pid=$charger_pid
    cli "update after the unplugs" 0 '^√ Upgrade successful$' update 'Z:\tmp\R7.prg' --wait 30
    check_charger "flash after the unplugs" "$e_pid" /tmp/charger-e.log

    # The charger comes once the command says it waits (wine takes seconds
    # to start a program here). Before --all: wine's bus has been seen to keep
    # listing the second of two chargers pulled out at once for good.
    no_charger_listed
    /usr/lib/wine/wine64 /voltrim-cli.exe update 'Z:\tmp\R7.prg' --wait 60 >/tmp/cli-wait.out 2>&1 &
    wait_pid=$!
    tries=0
    until grep -q 'waiting up to 60 s for a charger' /tmp/cli-wait.out || [ $tries -ge 300 ]; do
        sleep 0.2
        tries=$((tries + 1))
    done
    start_charger /tmp/charger-d.log --expect-flash /tmp/app-padded.bin
    d_pid=$charger_pid
    wait $wait_pid
    status=$?
    show_session /tmp/cli-wait.out $status update 'Z:\tmp\R7.prg' --wait 60
    if [ $status -eq 0 ] && grep -q 'waiting up to 60 s for a charger' /tmp/cli-wait.out &&
        grep -q 'Upgrade successful' /tmp/cli-wait.out; then
        cli_row "update --wait" yes "waited, then updated the charger that came"
    else
        cli_row "update --wait" no "exit status $status"
    fi
    check_charger "flash after update --wait" "$d_pid" /tmp/charger-d.log

    no_charger_listed
    start_charger /tmp/charger-b.log --expect-flash /tmp/app-padded.bin
    b_pid=$charger_pid
    start_charger /tmp/charger-c.log --expect-flash /tmp/app-padded.bin
    c_pid=$charger_pid
    sleep 8
    cli "update --all" 0 '^2 chargers: 2 updated, 0 failed$' update 'Z:\tmp\R7.prg' --all
    check_charger "first flash after update --all" "$b_pid" /tmp/charger-b.log
    check_charger "second flash after update --all" "$c_pid" /tmp/charger-c.log

    echo "$cli_name: $cli_passed passed, $cli_failed failed"
}

# voltrim-cli as a user at a bench runs it, on chargers that
# voltrim-uhid-charger plays through the kernel. Each session is shown on the
# console behind "cli| ".
cli_passed=0
cli_failed=0
cli_exe=/voltrim-cli
cli_show=cli
cli_name=cli-test

# cli_row NAME yes|no DETAIL
cli_row() {
    if [ "$2" = yes ]; then
        echo "ROW $cli_show $1: PASS $3"
        cli_passed=$((cli_passed + 1))
    else
        echo "ROW $cli_show $1: FAIL $3"
        cli_failed=$((cli_failed + 1))
    fi
}

# show_session OUTPUT STATUS ARGS...: the terminal session of one command.
show_session() {
    session_out=$1
    session_status=$2
    shift 2
    echo "$cli_show| \$ ${cli_exe#/} $*"
    sed "s/^/$cli_show| /" "$session_out"
    echo "$cli_show| (exit status $session_status)"
}

# cli NAME STATUS PATTERN ARGS...: runs voltrim-cli ARGS (as the user in
# cli_user, root when empty; voltrim-cli.exe under wine when cli_exe names
# it); the row passes when it exits with STATUS and
# its output holds a line that matches PATTERN (grep -E).
cli() {
    row=$1
    want=$2
    pattern=$3
    shift 3
    if [ -n "${cli_user:-}" ]; then
        su -s /bin/sh "$cli_user" -c "/voltrim-cli $*" >/tmp/cli.out 2>&1
    elif [ "$cli_exe" = /voltrim-cli.exe ]; then
        /usr/lib/wine/wine64 /voltrim-cli.exe "$@" >/tmp/cli.out 2>&1
    else
        /voltrim-cli "$@" >/tmp/cli.out 2>&1
    fi
    status=$?
    show_session /tmp/cli.out $status "$@"
    if [ $status -ne "$want" ]; then
        cli_row "$row" no "exit status $status, not $want"
    elif ! grep -Eq "$pattern" /tmp/cli.out; then
        cli_row "$row" no "no line matches '$pattern'"
    else
        cli_row "$row" yes "exit status $status, '$pattern'"
    fi
}

# check_charger NAME PID LOG: the row passes when the charger saw only
# well-formed reports and its flash holds the padded payload.
check_charger() {
    if stop_charger "$2" "$3"; then
        cli_row "$1" yes "the flash holds the image's payload, every report well-formed"
    else
        cli_row "$1" no "see the charger's lines above"
    fi
}

cli_test() {
    export HOME=/root
    echo "guest: voltrim-cli from $(uptime_s) s"
    # 8184 bytes: pack pads them with 0xFF to 8192, which the flash must hold.
    head -c 8184 /dev/urandom >/tmp/app.bin
    { cat /tmp/app.bin; printf '\377\377\377\377\377\377\377\377'; } >/tmp/app-padded.bin

    cli "pack" 0 '^wrote /tmp/R7.prg: ' pack --payload /tmp/app.bin --model R7 --maker Orvik --hw 1.0.0 \
        --sw 1.0.20 -o /tmp/R7.prg
    cli "pack, other model" 0 '^wrote /tmp/R9.prg: ' pack --payload /tmp/app.bin --model R9 --maker Orvik \
        --hw 1.0.0 --sw 1.0.20 -o /tmp/R9.prg
    cli "inspect" 0 'full check passed' inspect /tmp/R7.prg
    cli "list, no charger" 3 'no charger that can be opened' list
    cli "update, no charger" 3 'No charger found' update /tmp/R7.prg

    start_charger /tmp/charger-a.log --expect-flash /tmp/app-padded.bin
    a_pid=$charger_pid
    a_node=$charger_node
    cli "list" 0 "^$a_node  0483:5750  usage 008c:0006  input 65 bytes  output 65 bytes\$" list
    cli "info" 0 '^boot mode +1: in its boot loader' info --device "$a_node"
    cli "info --image" 0 'passes the compatibility check' info --device "$a_node" --image /tmp/R7.prg
    cli "info --image, other model" 5 'fails the compatibility check: Product model error' \
        info --device "$a_node" --image /tmp/R9.prg
    cli "update, other model" 5 'Product model error' update /tmp/R9.prg --device "$a_node"
    cli "update --record" 0 'Upgrade successful' update /tmp/R7.prg --device "$a_node" --record /tmp/update.rec
    if [ -s /tmp/update.rec ]; then
        cli_row "the record" yes "$(wc -l </tmp/update.rec) lines, first: $(head -n 1 /tmp/update.rec)"
    else
        cli_row "the record" no "/tmp/update.rec is missing or empty"
    fi
    if grep -q '^image    /tmp/R7.prg$' /root/.local/state/voltrim/updates.log 2>/dev/null; then
        cli_row "the log of updates" yes "$(grep -c '^== ' /root/.local/state/voltrim/updates.log) entries"
    else
        cli_row "the log of updates" no "/root/.local/state/voltrim/updates.log names no update of /tmp/R7.prg"
    fi
    check_charger "flash after update" "$a_pid" /tmp/charger-a.log

    start_charger /tmp/charger-b.log --expect-flash /tmp/app-padded.bin
    b_pid=$charger_pid
    start_charger /tmp/charger-c.log --expect-flash /tmp/app-padded.bin
    c_pid=$charger_pid
    cli "update --all" 0 '^2 chargers: 2 updated, 0 failed$' update /tmp/R7.prg --all
    check_charger "first flash after update --all" "$b_pid" /tmp/charger-b.log
    check_charger "second flash after update --all" "$c_pid" /tmp/charger-c.log

    # Two programs, one charger: two updates start at once. The image is large
    # enough (128 KiB, some seconds of writing here) that the first still runs
    # when the second opens the node: one of them updates the charger, the
    # other finds it held and refuses, naming it as in use.
    head -c 131064 /dev/urandom >/tmp/large.bin
    { cat /tmp/large.bin; printf '\377\377\377\377\377\377\377\377'; } >/tmp/large-padded.bin
    cli "pack, large" 0 '^wrote /tmp/large.prg: ' pack --payload /tmp/large.bin --model R7 --maker Orvik \
        --hw 1.0.0 --sw 1.0.20 -o /tmp/large.prg
    start_charger /tmp/charger-f.log --expect-flash /tmp/large-padded.bin
    f_pid=$charger_pid
    /voltrim-cli update /tmp/large.prg >/tmp/cli-first.out 2>&1 &
    first_pid=$!
    /voltrim-cli update /tmp/large.prg >/tmp/cli-second.out 2>&1 &
    second_pid=$!
    wait $first_pid
    first_status=$?
    wait $second_pid
    second_status=$?
    show_session /tmp/cli-first.out $first_status update /tmp/large.prg
    show_session /tmp/cli-second.out $second_status update /tmp/large.prg
    case "$first_status $second_status" in
        "0 3") refused=/tmp/cli-second.out updater=/tmp/cli-first.out ;;
        "3 0") refused=/tmp/cli-first.out updater=/tmp/cli-second.out ;;
        *) refused= ;;
    esac
    if [ -z "$refused" ]; then
        cli_row "two programs, one charger" no "exit statuses $first_status and $second_status, not 0 and 3"
    elif ! grep -q 'in use by another program' "$refused"; then
        cli_row "two programs, one charger" no "the refusal does not name the charger as in use by another program"
    elif ! grep -q 'No charger found' "$refused" || ! grep -q 'Upgrade successful' "$updater"; then
        cli_row "two programs, one charger" no "no 'No charger found' from the one, or no success from the other"
    else
        cli_row "two programs, one charger" yes "one updated, the other refused with exit status 3: $(grep -m 1 'in use by another program' "$refused")"
    fi
    check_charger "flash after two programs, one charger" "$f_pid" /tmp/charger-f.log

    # The charger comes two seconds after the command.
    /voltrim-cli update /tmp/R7.prg --wait 30 >/tmp/cli-wait.out 2>&1 &
    wait_pid=$!
    sleep 2
    start_charger /tmp/charger-d.log --expect-flash /tmp/app-padded.bin
    d_pid=$charger_pid
    d_node=$charger_node
    wait $wait_pid
    status=$?
    show_session /tmp/cli-wait.out $status update /tmp/R7.prg --wait 30
    if [ $status -eq 0 ] && grep -q 'waiting up to 30 s for a charger' /tmp/cli-wait.out &&
        grep -q 'Upgrade successful' /tmp/cli-wait.out; then
        cli_row "update --wait" yes "waited, then updated $d_node"
    else
        cli_row "update --wait" no "exit status $status"
    fi

    # devtmpfs makes hidraw nodes 0600 root; there is no udev here to apply
    # the rule, so the hint must name it.
    cli_user=nobody
    cli "list, no rights" 3 "^$d_node  0483:5750  \(cannot be opened\)\$" list
    if grep -q -e 'descriptor cannot be read' -e 'boot loader?' /tmp/cli.out || ! grep -q 'udev rule 70-voltrim-charger.rules' /tmp/cli.out; then
        cli_row "the udev hint" no "the hint is missing or a wrong cause is given"
    else
        cli_row "the udev hint" yes "the hint names 70-voltrim-charger.rules"
    fi
    cli "update, no rights" 3 'No charger found' update /tmp/R7.prg
    cli_user=
    check_charger "flash after update --wait" "$d_pid" /tmp/charger-d.log

    echo "cli-test: $cli_passed passed, $cli_failed failed"
}

if [ "$modules_loaded" != yes ]; then
    echo "guest: the HID modules did not load"
elif [ "$VOLTRIM_GUEST" = browser ]; then
    /browser-rows.sh
elif [ "$VOLTRIM_GUEST" = wine ]; then
    wine_test
else
    echo "guest: kernel $(uname -r), up $(uptime_s) s"
    /voltrim-kernel-test
    echo "guest: the test ended with status $? after $(uptime_s) s"
    cli_test
    echo "guest: voltrim-cli done after $(uptime_s) s"
fi
sync
poweroff -f
