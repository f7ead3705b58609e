#!/bin/busybox sh
# The browser rows of the real-kernel test, in the guest: Chromium, headless,
# runs the page from a server on localhost and updates chargers that
# voltrim-uhid-charger plays through /dev/uhid, reaching each through its
# hidraw node by WebHID. The managed policy WebHidAllowDevicesForUrls allows
# the charger to the page's address, so nobody has to pick it. One Chromium
# serves both rows (it starts in minutes under plain emulation); udevd tells
# it of each charger that comes and goes. /www/guest/ drives the page and
# reports what it showed. Ends with "browser-test: N passed, M failed".
browser_passed=0
browser_failed=0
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

browser_row() {
    if [ "$2" = yes ]; then
        echo "ROW browser $1: PASS $3"
        browser_passed=$((browser_passed + 1))
    else
        echo "ROW browser $1: FAIL $3"
        browser_failed=$((browser_failed + 1))
    fi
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
        [ $(($(seconds) - since)) -ge "$3" ] || ! kill -0 "$browser_pid" 2>/dev/null; do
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

ip link set lo up
mkdir -p /run/udev
/lib/systemd/systemd-udevd --daemon --resolve-names=never
httpd -p 127.0.0.1:8080 -h /www -c /etc/httpd.conf
export HOME=/root
echo "guest: udevd and the page's server up after $(uptime_s) s"
/usr/lib/chromium/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --disable-dev-shm-usage \
    --user-data-dir=/tmp/profile "http://localhost:8080/guest/index.html" >/tmp/chromium.log 2>&1 &
browser_pid=$!
waits_for start ready "$start_limit_s"

run_row update --expect-flash /guest-payload.bin
if [ "$(reported update text)" = "Upgrade successful" ] &&
    reported update log | grep -q '\\n√ Upgrade successful$' && [ "$charger_status" -eq 0 ]; then
    browser_row "update through hidraw" yes "Upgrade successful, and the charger's flash holds the image"
else
    browser_row "update through hidraw" no "box '$(reported update text)', charger status $charger_status"
fi

run_row unplug --unplug-at write
if [ "$(reported unplug text)" = "Upgrade failed" ] &&
    reported unplug log | grep -q '\\n→ Write application data\**× Data read timeout\\n\\n$' &&
    grep -q 'pulled out' /tmp/charger-unplug.log; then
    browser_row "unplug during write" yes "the write line ends in Data read timeout, then Upgrade failed"
else
    browser_row "unplug during write" no "box '$(reported unplug text)'"
fi

if grep -q '^stage=error' /tmp/browser-*.out 2>/dev/null || [ $((browser_passed + browser_failed)) -lt 2 ]; then
    echo "guest: the page: $(cat /tmp/browser-*.out | grep '^error=' | tail -n 1); Chromium said:"
    tail -n 15 /tmp/chromium.log
fi
kill -TERM "$browser_pid" 2>/dev/null
echo "browser-test: $browser_passed passed, $browser_failed failed"
