#!/usr/bin/env bash
# The real-kernel test: boots a Debian kernel in qemu (plain emulation, one
# processor, no KVM) with a busybox initramfs made here, twice:
#  - hidraw: voltrim-kernel-test plays chargers through /dev/uhid and updates
#    them through their hidraw nodes: a whole update, unplugs, node permissions;
#    then voltrim-cli runs each of its commands as a user would, on chargers
#    that voltrim-uhid-charger plays: none, one, two at once, one that two
#    programs update at once, one that comes late, one the user may not open;
#  - wine: voltrim-uhid-charger plays chargers, and voltrim-cli.exe, the
#    Windows tool, runs its commands on them under wine as the hidraw guest
#    runs the Linux tool's: list, info, whole updates, unplugs during erase,
#    write and verify, --all and --wait. wine's HID bus reads the hidraw
#    nodes, and udevd tells it of chargers that come and go;
#  - browser: Debian's Chromium runs the browser page (the web preset's
#    build/web/page) from localhost, with the managed policy
#    WebHidAllowDevicesForUrls, and updates a charger that
#    voltrim-uhid-charger plays, through its hidraw node; a second charger is
#    pulled out during the write (tests/web/guest/).
#
# The kernel package and udev's are fetched with apt-get download into a cache
# and unpacked there, never installed; the wine tree and prefix are made once into
# the same cache from the installed wine. Needs the dev build (tools/test.sh
# makes it first) and voltrim-cli.exe of the windows preset (tools/test.sh
# builds it in the Windows stage; brought up to date here). The result of each guest is its "NAME: N passed, M failed" line on
# the serial console, never qemu's exit status alone.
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
cache=$(mkdir -p "$cache" && cd "$cache" && pwd)
work=$build/kernel-test-guest
guest_test=$build/tools/kernel-test/voltrim-kernel-test
uhid_charger=$build/tools/kernel-test/voltrim-uhid-charger
cli=$build/cli/voltrim-cli
cli_exe=build/windows/cli/voltrim-cli.exe
web_build=${VOLTRIM_WEB_BUILD_DIR:-build/web}
wine_lib=/usr/lib/x86_64-linux-gnu/wine
# Generous: a guest needs a few minutes at most; plain emulation on a busy
# machine can take several times that.
boot_limit_s=900

fail() {
    echo "test-kernel: $*" >&2
    exit 1
}
seconds_since() {
    echo $(($(date +%s) - $1))
}

[ -x "$guest_test" ] && [ -x "$uhid_charger" ] && [ -x "$cli" ] || fail "the guest programs are missing; build the dev preset first"
for tool in qemu-system-x86_64 busybox cpio dpkg-deb apt-get wineboot x86_64-w64-mingw32-strip; do
    command -v "$tool" >/dev/null || fail "$tool is missing; run tools/install-deps.sh"
done

# The kernel package that linux-image-amd64 stands for now, with the kernel
# and the three HID modules out of it.
prepare_kernel() {
    local started package version deb
    started=$(date +%s)
    resolve() {
        package=$(apt-cache depends linux-image-amd64 2>/dev/null |
            sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
        version=
        [ -z "$package" ] || version=$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
        kernel_dir=$cache/$package-$version
    }
    download() {
        rm -rf "$kernel_dir"
        mkdir -p "$kernel_dir"
        (cd "$kernel_dir" && apt-get download -o APT::Sandbox::User=root "$package=$version" >/dev/null)
    }
    resolve
    if [ -z "$version" ]; then
        apt-get update -qq
        resolve
    fi
    [ -n "$version" ] || fail "apt knows no package behind linux-image-amd64"
    if [ ! -f "$kernel_dir/complete" ]; then
        echo "test-kernel: fetching $package $version"
        # Package lists older than the mirror name a file it no longer has.
        if ! download; then
            apt-get update -qq
            resolve
            [ -f "$kernel_dir/complete" ] || download || fail "cannot download $package"
        fi
    fi
    if [ ! -f "$kernel_dir/complete" ]; then
        deb=$(ls "$kernel_dir"/*.deb)
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel_dir" --wildcards \
            './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/hid.ko*' \
            './lib/modules/*/kernel/drivers/hid/uhid.ko*' './lib/modules/*/kernel/drivers/hid/hid-generic.ko*'
        rm -f "$deb"
        touch "$kernel_dir/complete"
    fi
    vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-*)
    echo "test-kernel: kernel $package $version ready after $(seconds_since "$started") s"
}

# Copies each file with every shared library it loads into the guest root.
copy_with_libraries() {
    local root=$1 file lib
    shift
    for file in "$@"; do
        ldd "$file" 2>/dev/null | grep -o '/[^ ]*' || true
    done | sort -u | while read -r lib; do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
}

# The part of every guest: busybox, the HID modules (decompressed here, as
# busybox insmod may not read compressed ones), /init and an account.
base_root() {
    local root=$1 module found
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,root,lib/modules}
    cp "$(command -v busybox)" "$root/bin/busybox"
    for module in hid uhid hid-generic; do
        found=$(find "$kernel_dir/lib/modules" -name "$module.ko*" | head -n 1)
        [ -n "$found" ] || fail "no $module module in the kernel package"
        case "$found" in
            *.ko) cp "$found" "$root/lib/modules/$module.ko" ;;
            *.ko.xz) xz -dc "$found" >"$root/lib/modules/$module.ko" ;;
            *.ko.zst) zstd -qdc "$found" >"$root/lib/modules/$module.ko" ;;
            *.ko.gz) gzip -dc "$found" >"$root/lib/modules/$module.ko" ;;
            *) fail "cannot unpack $found" ;;
        esac
    done
    install -m 755 tools/kernel-test/guest-init.sh "$root/init"
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'nobody:x:65534:65534:nobody:/nonexistent:/bin/sh' >"$root/etc/passwd"
    printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$root/etc/group"
    objcopy --strip-debug "$uhid_charger" "$root/voltrim-uhid-charger"
    copy_with_libraries "$root" "$uhid_charger"
}

archive() {
    (cd "$1" && find . | cpio -o -H newc --quiet)
}

# Boots the guest with initramfs $2 and kernel parameter VOLTRIM_GUEST=$1 in
# the background; judge_guest waits for it.
start_guest() {
    local guest=$1 initramfs=$2 memory=$3
    date +%s >"$work/$guest.started"
    (
        status=0
        timeout "$boot_limit_s" qemu-system-x86_64 -nographic -no-reboot -smp 1 -m "$memory" -nic none \
            -kernel "$vmlinuz" -initrd "$initramfs" \
            -append "console=ttyS0 quiet panic=-1 VOLTRIM_GUEST=$guest" </dev/null \
            >"$work/$guest-console.log" 2>&1 || status=$?
        echo "$status" >"$work/$guest.status"
    ) &
    guest_pids+=("$!")
}

# Shows what the guest $1 said and judges each of its result lines
# "NAME: N passed, M failed" for the names that follow.
judge_guest() {
    local guest=$1 console=$work/$1-console.log status boot_s name result verdict=0
    shift
    status=$(cat "$work/$guest.status")
    boot_s=$(($(stat -c %Y "$work/$guest.status") - $(cat "$work/$guest.started")))
    echo "test-kernel: the $guest guest:"
    # The console carries carriage returns; the lines that start so are ours.
    tr -d '\r' <"$console" | grep -aE '^(ROW |guest: |voltrim: |uhid-charger: |cli\| |wcli\| |page\| )' || true
    for name in "$@"; do
        result=$(tr -d '\r' <"$console" | grep -aE "^$name: [0-9]+ passed, [0-9]+ failed" | tail -n 1 || true)
        if [ -z "$result" ]; then
            tr -d '\r' <"$console" | tail -n 40 >&2
            echo "test-kernel: no $name line from the $guest guest (qemu status $status after $boot_s s); console in $console" >&2
            verdict=1
            continue
        fi
        echo "$result"
        passed_rows=$((passed_rows + $(echo "$result" | sed -E 's/.*: ([0-9]+) passed.*/\1/')))
        failed_rows=$((failed_rows + $(echo "$result" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
        case "$result" in
            "$name: 0 passed"*)
                echo "test-kernel: $name in the $guest guest ran nothing; console in $console" >&2
                verdict=1
                ;;
            *" 0 failed") ;;
            *)
                echo "test-kernel: $name in the $guest guest failed; console in $console" >&2
                verdict=1
                ;;
        esac
    done
    echo "test-kernel: the $guest guest ran $boot_s s"
    return $verdict
}

hidraw_initramfs() {
    local started root=$work/hidraw-root
    started=$(date +%s)
    base_root "$root"
    objcopy --strip-debug "$guest_test" "$root/voltrim-kernel-test"
    objcopy --strip-debug "$cli" "$root/voltrim-cli"
    copy_with_libraries "$root" "$guest_test" "$cli"
    archive "$root" >"$work/hidraw.cpio"
    echo "test-kernel: hidraw initramfs of $(du -m "$work/hidraw.cpio" | cut -f1) MB built in $(seconds_since "$started") s"
}

# Replaces each file of the wine prefix $1 that is a copy of one of wine's
# DLLs by a hard link to the stripped DLL in $2. Few processes: starting one
# costs more than comparing a file.
link_prefix_copies() {
    local prefix=$1 stripped=$2 scratch=$3 path dir
    local -A names_in
    (cd "$wine_lib/x86_64-windows" && find . -maxdepth 1 -type f -size +16k -print0 | xargs -0 sha1sum) \
        >"$scratch/originals.sha1"
    (cd "$prefix" && find . -type f -size +16k -print0 | xargs -0 sha1sum) >"$scratch/copies.sha1"
    # A sha1sum line is 40 hex digits, two spaces and the path.
    while IFS= read -r path; do
        dir=${path%/*}
        names_in[$dir]+=${path##*/}$'\n'
    done < <(awk 'NR == FNR { original[substr($0, 45)] = $1; next }
                  { path = substr($0, 43); n = split(path, part, "/"); if (original[part[n]] == $1) print path }' \
        "$scratch/originals.sha1" "$scratch/copies.sha1")
    for dir in "${!names_in[@]}"; do
        mapfile -t names <<<"${names_in[$dir]%$'\n'}"
        cp -lf "${names[@]/#/$stripped/}" "$prefix/$dir/"
    done
    rm -f "$scratch/originals.sha1" "$scratch/copies.sha1"
}

# wine as the Windows programs see it in the guest: the wine64 and libwine
# files with the debug information stripped from the Windows DLLs, and a
# prefix made here once. A prefix holds a copy of every DLL; those become
# hard links to the stripped ones, so the archive carries each DLL once.
prepare_wine() {
    local started version stage prefix file name
    started=$(date +%s)
    version=$(dpkg-query -W -f='${Version}' wine64)
    wine_dir=$cache/wine-$version
    if [ ! -f "$wine_dir/complete" ]; then
        rm -rf "$wine_dir"
        stage=$wine_dir/root
        prefix=$stage/root/.wine
        mkdir -p "$stage/usr/lib" "$stage/usr/share" "$stage/root" "$(dirname "$stage$wine_lib")"
        cp -a /usr/lib/wine "$stage/usr/lib/wine"
        cp -a "$wine_lib" "$stage$wine_lib"
        cp -a /usr/share/wine "$stage/usr/share/wine"
        find "$stage$wine_lib/x86_64-windows" -type f -exec x86_64-w64-mingw32-strip --strip-debug {} + 2>/dev/null || true
        echo "test-kernel: making a wine prefix (wine $version)"
        # Without SDL the HID bus would never start the part that reads
        # hidraw, and no charger would appear; the input devices stay out.
        (
            export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
            unset DISPLAY WAYLAND_DISPLAY
            wineboot -i >/dev/null 2>&1
            for value in "Enable SDL=0" "DisableInput=1"; do
                /usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
                    /v "${value%=*}" /t REG_DWORD /d "${value#*=}" /f >/dev/null 2>&1
            done
            wineserver -w
        )
        grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" || fail "the wine prefix lacks the HID bus settings"
        link_prefix_copies "$prefix" "$stage$wine_lib/x86_64-windows" "$wine_dir"
        archive "$stage" >"$wine_dir/wine.cpio"
        rm -rf "$stage"
        touch "$wine_dir/complete"
    fi
    echo "test-kernel: wine $version ready after $(seconds_since "$started") s"
}

# udevd of the udev package of this release, unpacked into the cache: the
# guest has no udev of its own, and without it wine's HID bus hears of no
# device that comes after it started.
prepare_udevd() {
    local version deb
    version=$(apt-cache policy udev | sed -n 's/^ *Candidate: //p')
    [ -n "$version" ] || fail "apt knows no udev package"
    udev_dir=$cache/udev-$version
    if [ ! -f "$udev_dir/complete" ]; then
        rm -rf "$udev_dir"
        mkdir -p "$udev_dir"
        (cd "$udev_dir" && apt-get download -o APT::Sandbox::User=root "udev=$version" >/dev/null) ||
            fail "cannot download udev $version"
        deb=$(ls "$udev_dir"/*.deb)
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$udev_dir" ./bin/udevadm
        rm -f "$deb"
        touch "$udev_dir/complete"
    fi
}

wine_initramfs() {
    local started root=$work/wine-root
    prepare_wine
    prepare_udevd
    started=$(date +%s)
    # Brought up to date, not only made when missing: the guest must run the
    # tool of these sources.
    [ -f build/windows/build.ninja ] || cmake --preset windows >/dev/null
    cmake --build --preset windows --target voltrim-cli >/dev/null
    base_root "$root"
    x86_64-w64-mingw32-strip -o "$root/voltrim-cli.exe" "$cli_exe"
    # udevadm is udevd when started by that name.
    mkdir -p "$root/lib/systemd" "$root/run"
    cp "$udev_dir/bin/udevadm" "$root/lib/systemd/systemd-udevd"
    copy_with_libraries "$root" /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 \
        "$wine_lib"/x86_64-unix/{ntdll,win32u,winebus}.so "$udev_dir/bin/udevadm"
    # The kernel unpacks archives laid one after the other; the large wine
    # part is made once.
    archive "$root" | cat "$wine_dir/wine.cpio" - >"$work/wine.cpio"
    echo "test-kernel: wine initramfs of $(du -m "$work/wine.cpio" | cut -f1) MB built in $(seconds_since "$started") s"
}

# The page in Chromium, with udevd to tell Chromium of each charger.
browser_initramfs() {
    local started root=$work/browser-root
    prepare_udevd
    started=$(date +%s)
    [ -f "$web_build/page/index.html" ] || cmake --workflow --preset web >/dev/null
    base_root "$root"
    tests/web/guest/browser-root.sh "$root" "$web_build" "$udev_dir/bin/udevadm"
    archive "$root" >"$work/browser.cpio"
    echo "test-kernel: browser initramfs of $(du -m "$work/browser.cpio" | cut -f1) MB built in $(seconds_since "$started") s"
}

rm -rf "$work"
mkdir -p "$work"
prepare_kernel
hidraw_initramfs
wine_initramfs
browser_initramfs
# Each guest keeps one processor busy; the machine has two, so the three
# share them.
started=$(date +%s)
guest_pids=()
start_guest hidraw "$work/hidraw.cpio" 1G
start_guest wine "$work/wine.cpio" 2G
start_guest browser "$work/browser.cpio" 3G
for pid in "${guest_pids[@]}"; do
    wait "$pid"
done
verdict=0
passed_rows=0
failed_rows=0
judge_guest hidraw kernel-test cli-test || verdict=1
judge_guest wine wine-cli || verdict=1
judge_guest browser browser-test || verdict=1
echo "test-kernel: the guests done $(seconds_since "$started") s after the first started"
[ "$verdict" -eq 0 ] || fail "the real-kernel test failed"
echo "test-kernel: $passed_rows passed, $failed_rows failed"
