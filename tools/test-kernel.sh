#!/usr/bin/env bash
# The real-kernel test: boots a Debian kernel in qemu (plain emulation, one
# processor, no KVM) with a busybox initramfs made here. In the guest,
# voltrim-kernel-test plays chargers through /dev/uhid and updates them
# through their hidraw nodes: a whole update, unplugs, node permissions.
#
# The kernel package is fetched with apt-get download into a cache and
# unpacked there, never installed; a second run reuses it. Needs a build of
# the dev preset (tools/test.sh makes one first). The result is the guest's
# "kernel-test: N passed, M failed" line on the serial console, never qemu's
# exit status alone.
#
# Environment: VOLTRIM_BUILD_DIR (default build/dev), VOLTRIM_KERNEL_CACHE
# (default /var/cache/voltrim-kernel where it can be written, so that fresh
# clones on the same machine share it, else build/kernel-cache).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VOLTRIM_BUILD_DIR:-build/dev}
if [ -n "${VOLTRIM_KERNEL_CACHE:-}" ]; then
    cache=$VOLTRIM_KERNEL_CACHE
elif mkdir -p /var/cache/voltrim-kernel 2>/dev/null && [ -w /var/cache/voltrim-kernel ]; then
    cache=/var/cache/voltrim-kernel
else
    cache=build/kernel-cache
fi
work=$build/kernel-test-guest
program=$build/tools/kernel-test/voltrim-kernel-test
# Generous: the guest needs well under a minute; plain emulation on a busy
# machine can take several times that.
boot_limit_s=600

fail() {
    echo "test-kernel: $*" >&2
    exit 1
}
seconds_since() {
    echo $(( $(date +%s) - $1 ))
}

[ -x "$program" ] || fail "$program is missing; build the dev preset first"
for tool in qemu-system-x86_64 busybox cpio dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || fail "$tool is missing; run tools/install-deps.sh"
done
busybox_path=$(command -v busybox)

# The kernel package that linux-image-amd64 stands for now.
started=$(date +%s)
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ]; then
    apt-get update -qq
    package=$(kernel_package)
fi
[ -n "$package" ] || fail "apt knows no package behind linux-image-amd64"
version=$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
kernel_dir=$cache/$package-$version

if [ ! -f "$kernel_dir/complete" ]; then
    rm -rf "$kernel_dir"
    mkdir -p "$kernel_dir"
    echo "test-kernel: fetching $package $version"
    (cd "$kernel_dir" && apt-get download -o APT::Sandbox::User=root "$package=$version" >/dev/null)
    deb=$(ls "$kernel_dir"/*.deb)
    # Only the kernel and the three HID modules are needed out of the package.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel_dir" --wildcards \
        './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/hid.ko*' \
        './lib/modules/*/kernel/drivers/hid/uhid.ko*' './lib/modules/*/kernel/drivers/hid/hid-generic.ko*'
    rm -f "$deb"
    touch "$kernel_dir/complete"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-*)
echo "test-kernel: kernel $package $version ready after $(seconds_since "$started") s"

# The initramfs: busybox, the modules (decompressed here, as busybox insmod
# may not read compressed ones), the guest program with every shared library
# it loads, and /init.
started=$(date +%s)
root=$work/root
rm -rf "$work"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
cp "$busybox_path" "$root/bin/busybox"
for module in hid uhid hid-generic; do
    found=$(find "$kernel_dir/lib/modules" -name "$module.ko*" | head -n 1)
    [ -n "$found" ] || fail "no $module module in $package"
    case "$found" in
        *.ko) cp "$found" "$root/lib/modules/$module.ko" ;;
        *.ko.xz) xz -dc "$found" >"$root/lib/modules/$module.ko" ;;
        *.ko.zst) zstd -qdc "$found" >"$root/lib/modules/$module.ko" ;;
        *.ko.gz) gzip -dc "$found" >"$root/lib/modules/$module.ko" ;;
        *) fail "cannot unpack $found" ;;
    esac
done
objcopy --strip-debug "$program" "$root/voltrim-kernel-test"
ldd "$program" | grep -o '/[^ ]*' | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
install -m 755 tools/kernel-test/guest-init.sh "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"
echo "test-kernel: initramfs of $(du -m "$work/initramfs.cpio" | cut -f1) MB built in $(seconds_since "$started") s"

started=$(date +%s)
console=$work/console.log
set +e
timeout "$boot_limit_s" qemu-system-x86_64 -nographic -no-reboot -smp 1 -m 1G -nic none \
    -kernel "$vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1" </dev/null >"$console" 2>&1
qemu_status=$?
set -e
boot_s=$(seconds_since "$started")

# The console carries carriage returns; the rows and the result line are ours.
tr -d '\r' <"$console" | grep -E '^(ROW |guest: |voltrim: )' || true
result=$(tr -d '\r' <"$console" | grep -E '^kernel-test: [0-9]+ passed, [0-9]+ failed' | tail -n 1 || true)
if [ -z "$result" ]; then
    tr -d '\r' <"$console" | tail -n 40 >&2
    fail "no result line from the guest (qemu status $qemu_status after $boot_s s); console in $console"
fi
echo "$result"
echo "test-kernel: the guest ran $boot_s s"
case "$result" in
    *" 0 failed") ;;
    *) fail "the real-kernel test failed; console in $console" ;;
esac
case "$result" in
    "kernel-test: 0 passed"*) fail "the guest ran no row; console in $console" ;;
esac
