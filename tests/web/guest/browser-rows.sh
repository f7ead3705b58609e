#!/bin/busybox sh
# The browser rows of the real-kernel test, in the guest: Chromium, headless,
# runs the page from a server on localhost and updates a charger that
# voltrim-uhid-charger plays through /dev/uhid, reaching it through its
# hidraw node by WebHID. The managed policy WebHidAllowDevicesForUrls allows
# the charger to the page's address, so nobody has to pick it. Each row has a
# charger and a Chromium of its own; /www/guest/ drives the page and reports
# what it showed. Ends with "browser-test: N passed, M failed".
browser_passed=0
browser_failed=0
# Generous: Chromium starts in about a minute and a half under plain
# emulation on a busy machine, and the page must then load and update.
row_limit_s=600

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

# A value that the guest page reported for row $1 (the last one of key $2).
reported() {
    sed -n "s/^$2=//p" "/tmp/browser-$1.out" | tail -n 1
}

# run_row NAME CHARGER-OPTIONS...: plays a charger, runs Chromium on the guest
# page until it reports the result box (or an error, or row_limit_s passes),
# then ends Chromium and unplugs the charger; charger_status is the charger's
# exit status, the page's report is in /tmp/browser-NAME.out.
run_row() {
    name=$1
    shift
    : >"/tmp/browser-$name.out"
    /voltrim-uhid-charger "$@" >"/tmp/charger-$name.log" 2>&1 &
    charger_pid=$!
    tries=0
    until grep -q '^uhid-charger: /dev/' "/tmp/charger-$name.log" || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "guest: $name: charger $(sed -n 's|^uhid-charger: \(/dev/.*\)$|\1|p' "/tmp/charger-$name.log") after $(uptime_s) s"
    started=$(seconds)
    /usr/lib/chromium/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
        --disable-component-update --disable-sync --no-first-run --disable-dev-shm-usage \
        --user-data-dir="/tmp/profile-$name" "http://localhost:8080/guest/index.html?row=$name" \
        >"/tmp/chromium-$name.log" 2>&1 &
    browser_pid=$!
    until grep -q -e '^stage=done' -e '^stage=error' "/tmp/browser-$name.out" ||
        [ $(($(seconds) - started)) -ge $row_limit_s ] || ! kill -0 "$browser_pid" 2>/dev/null; do
        if [ -z "$ready_at" ] && grep -q '^stage=ready' "/tmp/browser-$name.out"; then
            ready_at=$(($(seconds) - started))
            echo "guest: $name: the page was ready $ready_at s after Chromium started ($(grep '^hid=\|^devices=' "/tmp/browser-$name.out" | tr '\n' ' '))"
        fi
        sleep 1
    done
    ready_at=
    echo "guest: $name: the page reported $(reported "$name" stage) $(($(seconds) - started)) s after Chromium started"
    kill -TERM "$browser_pid" 2>/dev/null
    tries=0
    while kill -0 "$browser_pid" 2>/dev/null && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL "$browser_pid" 2>/dev/null
    wait "$browser_pid" 2>/dev/null
    kill -TERM "$charger_pid"
    wait "$charger_pid"
    charger_status=$?
    grep -v '^uhid-charger: /dev/' "/tmp/charger-$name.log"
    if [ "$(reported "$name" stage)" != done ]; then
        echo "guest: $name: $(reported "$name" error); Chromium said:"
        tail -n 15 "/tmp/chromium-$name.log"
    fi
    # The log, one line each, behind "page| ".
    reported "$name" log | sed 's/\\n/\n/g' | sed 's/^/page| /'
}

ip link set lo up
mkdir -p /tmp/www-logs
httpd -p 127.0.0.1:8080 -h /www -c /etc/httpd.conf
export HOME=/root
echo "guest: the page is served on localhost after $(uptime_s) s"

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

echo "browser-test: $browser_passed passed, $browser_failed failed"
