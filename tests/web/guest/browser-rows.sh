#!/bin/busybox sh
# The browser rows of the real-kernel stage, in the browser guest: Chromium,
# headless, runs the page from a server on localhost and updates chargers
# that voltrim-uhid-charger plays through /dev/uhid, reaching each through
# its hidraw node by WebHID. The managed policy WebHidAllowDevicesForUrls
# allows the charger to the page's address, so nobody has to pick it. One
# Chromium serves both rows (it starts in minutes under plain emulation);
# udevd tells it of each charger that comes and goes. /www/guest/ drives the
# page and reports what it showed. The host runs each step through the
# guest's agent (ci/guest.py run), each a CTest test:
#   browser-rows.sh start        udevd, the page's server and Chromium, until
#                                the page is ready (the rows' fixture)
#   browser-rows.sh row update   "browser update through hidraw"
#   browser-rows.sh row unplug   "browser unplug during write"
# Each ends with status 0 when what it checks holds.
# Generous: Chromium and the page took two and a half minutes to start
# under plain emulation while other builds ran, an update under a minute;
# together still within the host's limit on the whole guest (900 s), so
# that a stuck row is reported from here.
start_limit_s=480
row_limit_s=180

uptime_s() {
    cut -d' ' -f1 /proc/uptime
}
seconds() {
    cut -d. -f1 /proc/uptime
}

# verdict yes|no DETAIL: the row's result, as its exit status.
verdict() {
    echo "$2"
    [ "$1" = yes ] && exit 0
    echo "guest: the page: $(cat /tmp/browser-*.out 2>/dev/null | grep '^error=' | tail -n 1); Chromium said:"
    tail -n 15 /tmp/chromium.log
    exit 1
}

# What the guest page reported for row $1: the last value of key $2.
reported() {
    sed -n "s/^$2=//p" "/tmp/browser-$1.out" 2>/dev/null | tail -n 1
}

# waits_for ROW STAGE LIMIT: waits until the page reported STAGE (or an error)
# for ROW, for at most LIMIT seconds, or until Chromium is gone.
waits_for() {
    since=$(seconds)
    until grep -q -e "^stage=$2" -e '^stage=error' "/tmp/browser-$1.out" 2>/dev/null ||
        grep -q '^stage=error' /tmp/browser-start.out 2>/dev/null ||
        [ $(($(seconds) - since)) -ge "$3" ] || ! kill -0 "$(cat /tmp/chromium.pid)" 2>/dev/null; do
        sleep 1
    done
    echo "guest: $1: $(reported "$1" stage) $(($(seconds) - since)) s later, at $(uptime_s) s"
}

# start_charger NAME OPTIONS...: plays a charger; its process in charger_pid.
start_charger() {
    charger_name=$1
    shift
    /voltrim-uhid-charger "$@" >"/tmp/charger-$charger_name.log" 2>&1 &
    charger_pid=$!
    tries=0
    until grep -q '^uhid-charger: /dev/' "/tmp/charger-$charger_name.log" || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

# stop_charger NAME: unplugs it; charger_status is its exit status.
stop_charger() {
    kill -TERM "$charger_pid"
    wait "$charger_pid"
    charger_status=$?
    grep -v '^uhid-charger: /dev/' "/tmp/charger-$1.log"
}

# run_row NAME OPTIONS...: the row's charger, then the go for the page, then its report.
run_row() {
    start_charger "$@"
    echo "guest: $1: charger $(sed -n 's|^uhid-charger: \(/dev/.*\)$|\1|p' "/tmp/charger-$1.log") at $(uptime_s) s"
    # udevd's word of the new node reaches Chromium within moments.
    sleep 3
    touch "/www/guest/go-$1"
    waits_for "$1" done "$row_limit_s"
    stop_charger "$1"
    reported "$1" log | sed 's/\\n/\n/g' | sed 's/^/page| /'
}

case "$1 ${2:-}" in
"start ")
    ip link set lo up
    mkdir -p /run/udev
    /lib/systemd/systemd-udevd --daemon --resolve-names=never
    httpd -p 127.0.0.1:8080 -h /www -c /etc/httpd.conf
    export HOME=/root
    echo "guest: udevd and the page's server up after $(uptime_s) s"
    # One process: under emulation, starting Chromium's zygote, renderer and
    # utility processes took 30 s of the guest's processor more, and the rows
    # ran slower beside them. The page's WebHID calls still go through the
    # browser's HID service to the kernel's hidraw.
    /usr/lib/chromium/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
        --disable-component-update --disable-sync --no-first-run --disable-dev-shm-usage \
        --single-process --no-zygote \
        --user-data-dir=/tmp/profile "http://localhost:8080/guest/index.html" >/tmp/chromium.log 2>&1 &
    echo $! >/tmp/chromium.pid
    waits_for start ready "$start_limit_s"
    [ "$(reported start stage)" = ready ] && exit 0
    verdict no "the page did not get ready"
    ;;
"row update")
    run_row update --expect-flash /guest-payload.bin
    if [ "$(reported update text)" = "Upgrade successful" ] &&
        reported update log | grep -q '\\n√ Upgrade successful$' && [ "$charger_status" -eq 0 ]; then
        verdict yes "Upgrade successful, and the charger's flash holds the image"
    else
        verdict no "box '$(reported update text)', charger status $charger_status"
    fi
    ;;
"row unplug")
    run_row unplug --unplug-at write
    if [ "$(reported unplug text)" = "Upgrade failed" ] &&
        reported unplug log | grep -q '\\n→ Write application data\**× Data read timeout\\n\\n$' &&
        grep -q 'pulled out' /tmp/charger-unplug.log; then
        verdict yes "the write line ends in Data read timeout, then Upgrade failed"
    else
        verdict no "box '$(reported unplug text)'"
    fi
    ;;
*)
    echo "usage: browser-rows.sh start | row update | row unplug"
    exit 2
    ;;
esac
