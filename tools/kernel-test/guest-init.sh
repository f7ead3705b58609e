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

# The uhid charger must exist before wine starts: without the udev daemon
# wine's HID bus sees no device that comes later.
wine_test() {
    export HOME=/root USER=root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    /voltrim-uhid-charger >/tmp/charger.log 2>&1 &
    charger=$!
    tries=0
    until grep -q '^uhid-charger: /dev/' /tmp/charger.log || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    cat /tmp/charger.log
    echo "guest: starting wine after $(uptime_s) s"
    # Into a file: on the console wine would draw every character with
    # escape sequences. Without FreeType (left out on purpose: font loading
    # is slow here) wine says so on standard error, again and again.
    /usr/lib/wine/wine64 /voltrim-wine-info.exe >/tmp/wine-info.log 2>&1
    info_status=$?
    grep -v -e FreeType -e 'use TrueType' -e 'or equal to 2.0.5' -e freetype.org /tmp/wine-info.log
    echo "guest: the wine program ended with status $info_status after $(uptime_s) s"
    kill -TERM $charger
    wait $charger
    charger_status=$?
    tail -n 1 /tmp/charger.log
    if [ $info_status -eq 0 ] && [ $charger_status -eq 0 ]; then
        echo "wine-guest: 1 passed, 0 failed"
    else
        echo "wine-guest: 0 passed, 1 failed"
    fi
}

if [ "$modules_loaded" != yes ]; then
    echo "guest: the HID modules did not load"
elif [ "$VOLTRIM_GUEST" = wine ]; then
    wine_test
else
    echo "guest: kernel $(uname -r), up $(uptime_s) s"
    /voltrim-kernel-test
    echo "guest: the test ended with status $? after $(uptime_s) s"
fi
sync
poweroff -f
