#!/bin/busybox sh
# /init of the real-kernel test's guest: mounts what the programs need, loads
# the HID modules (without hid-generic no hidraw node appears), runs the guest
# test and powers off. Everything it prints goes to the serial console, where
# the host reads the result line. Kernel parameters NAME=value arrive here as
# environment variables.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

modules_loaded=yes
for module in hid uhid hid-generic; do
    if ! insmod "/lib/modules/$module.ko"; then
        echo "guest: insmod $module failed"
        modules_loaded=no
    fi
done

# The first line on the console follows the firmware's escape sequences.
echo
if [ "$modules_loaded" = yes ]; then
    echo "guest: kernel $(uname -r), up $(cut -d' ' -f1 /proc/uptime) s"
    /voltrim-kernel-test
    echo "guest: the test ended with status $? after $(cut -d' ' -f1 /proc/uptime) s"
else
    echo "kernel-test: 0 passed, 1 failed"
fi
sync
poweroff -f
