#!/bin/busybox sh
# /init of the real-kernel stage's guests: mounts what the programs need,
# loads the HID modules (without hid-generic no hidraw node appears), brings
# up what the guest VOLTRIM_GUEST needs, then serves the host's tests through
# voltrim-guest-agent on the second serial port until the host asks for the
# end, and powers off. Kernel parameters NAME=value arrive here as
# environment variables. What is said here goes to the console, for a person
# to read: the host judges nothing by it.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/shm
mount -t tmpfs tmpfs /dev/shm

# The first line on the console follows the firmware's escape sequences.
echo
uptime_s() {
    cut -d' ' -f1 /proc/uptime
}
for module in hid uhid hid-generic; do
    insmod "/lib/modules/$module.ko" || echo "guest: insmod $module failed"
done
export HOME=/root
echo "guest: kernel $(uname -r), $VOLTRIM_GUEST guest, up $(uptime_s) s"

if [ "$VOLTRIM_GUEST" = wine ]; then
    # voltrim-cli.exe reaches the chargers through wine's HID bus, which reads
    # their hidraw nodes; udevd tells wine of every charger that comes or
    # goes after it started.
    export USER=root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p /run/udev
    /lib/systemd/systemd-udevd --daemon --resolve-names=never
    # The first wine program of the session starts wine's services, its HID
    # bus among them; a program that waits on its input keeps the session up
    # from one command to the next (its input ends at power-off).
    sleep 100000 | /usr/lib/wine/wine64 cmd.exe >/dev/null 2>&1 &
    /usr/lib/wine/wine64 cmd.exe /c exit >/dev/null 2>&1
    echo "guest: wine's session up after $(uptime_s) s"
fi

/voltrim-guest-agent /dev/ttyS1
echo "guest: the agent ended with status $? after $(uptime_s) s"
sync
poweroff -f
