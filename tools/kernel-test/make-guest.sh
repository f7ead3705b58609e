#!/usr/bin/env bash
# Builds the real-kernel stage's guests: a Debian kernel for qemu and a
# busybox initramfs per guest. The stage's fixtures run it (ci/CMakeLists.txt);
# ci/guest.py boots what it builds.
#
#   make-guest.sh cache                 fetch the kernel package and udev's with
#                                       apt-get download and unpack them, and
#                                       make the wine tree with its prefix from
#                                       the installed wine, into the cache
#   make-guest.sh hidraw OUT BUILD      the hidraw guest: the agent, the uhid
#                                       charger, voltrim-kernel-test and
#                                       voltrim-cli of the build folder BUILD
#   make-guest.sh wine OUT BUILD EXE    the wine guest: the agent and the uhid
#                                       charger of BUILD, wine and udevd, and
#                                       voltrim-cli.exe EXE
#   make-guest.sh browser OUT BUILD WEB the browser guest: the agent and the
#                                       uhid charger of BUILD, udevd, Chromium
#                                       and the page of the web build WEB
#                                       (tests/web/guest/browser-root.sh)
#
# OUT receives initramfs.cpio and vmlinuz (a link to the cache's kernel).
# The packages are fetched and unpacked, never installed.
#
# Environment: VOLTRIM_KERNEL_CACHE (default /var/cache/voltrim-kernel where
# it can be written, so that fresh clones on the same machine share it, else
# kernel-cache in the build folder).
set -euo pipefail
cd "$(dirname "$0")/../.."

say() {
    echo "make-guest: $*"
}
fail() {
    echo "make-guest: $*" >&2
    exit 1
}
seconds_since() {
    echo $(($(date +%s) - $1))
}

mode=${1:-}
case $mode in
    cache) [ $# -eq 1 ] || fail "cache takes nothing more" ;;
    hidraw) [ $# -eq 3 ] || fail "usage: make-guest.sh hidraw OUT BUILD" ;;
    wine) [ $# -eq 4 ] || fail "usage: make-guest.sh wine OUT BUILD EXE" ;;
    browser) [ $# -eq 4 ] || fail "usage: make-guest.sh browser OUT BUILD WEB" ;;
    *) fail "usage: make-guest.sh cache | hidraw OUT BUILD | wine OUT BUILD EXE | browser OUT BUILD WEB" ;;
esac
out=${2:-}
build=${3:-}
cli_exe=${4:-}
web_build=${4:-}
if [ -n "${VOLTRIM_KERNEL_CACHE:-}" ]; then
    cache=$VOLTRIM_KERNEL_CACHE
elif mkdir -p /var/cache/voltrim-kernel 2>/dev/null && [ -w /var/cache/voltrim-kernel ]; then
    cache=/var/cache/voltrim-kernel
else
    cache=${build:-build}/kernel-cache
fi
cache=$(mkdir -p "$cache" && cd "$cache" && pwd)
wine_lib=/usr/lib/x86_64-linux-gnu/wine
for tool in busybox cpio dpkg-deb apt-get objcopy; do
    command -v "$tool" >/dev/null || fail "$tool is missing; run tools/install-deps.sh --kernel"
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
        say "fetching $package $version"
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
    say "kernel $package $version ready after $(seconds_since "$started") s"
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
    objcopy --strip-debug "$build/tools/kernel-test/voltrim-guest-agent" "$root/voltrim-guest-agent"
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'nobody:x:65534:65534:nobody:/nonexistent:/bin/sh' >"$root/etc/passwd"
    printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$root/etc/group"
    objcopy --strip-debug "$build/tools/kernel-test/voltrim-uhid-charger" "$root/voltrim-uhid-charger"
    copy_with_libraries "$root" "$build/tools/kernel-test/voltrim-uhid-charger" \
        "$build/tools/kernel-test/voltrim-guest-agent"
}

archive() {
    (cd "$1" && find . | cpio -o -H newc --quiet)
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
        say "making a wine prefix (wine $version)"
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
    say "wine $version ready after $(seconds_since "$started") s"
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

hidraw_initramfs() {
    local root=$out/root
    base_root "$root"
    objcopy --strip-debug "$build/tools/kernel-test/voltrim-kernel-test" "$root/voltrim-kernel-test"
    objcopy --strip-debug "$build/cli/voltrim-cli" "$root/voltrim-cli"
    copy_with_libraries "$root" "$build/tools/kernel-test/voltrim-kernel-test" "$build/cli/voltrim-cli"
    archive "$root" >"$out/initramfs.cpio"
}

wine_initramfs() {
    local root=$out/root
    base_root "$root"
    x86_64-w64-mingw32-strip -o "$root/voltrim-cli.exe" "$cli_exe"
    # udevadm is udevd when started by that name.
    mkdir -p "$root/lib/systemd" "$root/run"
    cp "$udev_dir/bin/udevadm" "$root/lib/systemd/systemd-udevd"
    copy_with_libraries "$root" /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 \
        "$wine_lib"/x86_64-unix/{ntdll,win32u,winebus}.so "$udev_dir/bin/udevadm"
    # The kernel unpacks archives laid one after the other; the large wine
    # part is made once, into the cache.
    archive "$root" | cat "$wine_dir/wine.cpio" - >"$out/initramfs.cpio"
}

# The page in Chromium, with udevd to tell Chromium of each charger.
browser_initramfs() {
    local root=$out/root
    base_root "$root"
    tests/web/guest/browser-root.sh "$root" "$web_build" "$udev_dir/bin/udevadm"
    archive "$root" >"$out/initramfs.cpio"
}

started=$(date +%s)
# One run at a time fills the cache, whatever checkout it belongs to.
exec 9>>"$cache/.lock"
flock -w 1800 9 || fail "another run held $cache/.lock for 30 minutes"
prepare_kernel
if [ "$mode" = cache ] || [ "$mode" = wine ]; then
    for tool in wineboot x86_64-w64-mingw32-strip; do
        command -v "$tool" >/dev/null || fail "$tool is missing; run tools/install-deps.sh --windows"
    done
    prepare_wine
fi
prepare_udevd
flock -u 9
[ "$mode" = cache ] && exit 0

for program in voltrim-guest-agent voltrim-uhid-charger voltrim-kernel-test; do
    [ -x "$build/tools/kernel-test/$program" ] || fail "$build/tools/kernel-test/$program is missing; build the dev preset"
done
rm -rf "$out"
mkdir -p "$out"
case $mode in
    hidraw)
        [ -x "$build/cli/voltrim-cli" ] || fail "$build/cli/voltrim-cli is missing; build the dev preset"
        hidraw_initramfs
        ;;
    wine)
        [ -f "$cli_exe" ] || fail "$cli_exe is missing; build the windows preset"
        wine_initramfs
        ;;
    browser)
        [ -f "$web_build/page/index.html" ] || fail "$web_build/page is missing; build the web preset"
        browser_initramfs
        ;;
esac
ln -sf "$vmlinuz" "$out/vmlinuz"
rm -rf "$out/root"
say "$mode initramfs of $(du -m "$out/initramfs.cpio" | cut -f1) MB built in $(seconds_since "$started") s"
