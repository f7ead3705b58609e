#!/usr/bin/env bash
# Adds to the real-kernel test's guest root ROOT what the browser rows need:
# Debian's Chromium with the libraries it loads and one font, the managed
# policy that allows the charger to the page's address, the page from the web
# build WEB (build/web), the guest page that drives it, the image and its
# payload, busybox httpd's settings, and the rows' script. tools/test-kernel.sh
# calls it for the browser guest.
#
#   browser-root.sh ROOT WEB UDEVADM
# UDEVADM is udev's udevadm, which runs as udevd under that name.
set -euo pipefail
root=$1
web=$2
udevadm=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=/usr/lib/chromium

for file in "$web/page/index.html" "$web/page/voltrim-engine.wasm" "$web/test-data/uhid-charger.prg"; do
    [ -f "$file" ] || { echo "browser-root: $file is missing; build the web preset first" >&2; exit 1; }
done
[ -x "$chromium/chromium" ] || { echo "browser-root: no Chromium in $chromium; run tools/install-deps.sh --web" >&2; exit 1; }

# Chromium without what a headless run never loads: the validation layer and
# the mock driver of Vulkan, the high-density pictures, the other languages.
mkdir -p "$root/usr/lib/chromium/locales"
for file in chromium chrome_crashpad_handler icudtl.dat resources.pak chrome_100_percent.pak snapshot_blob.bin \
    v8_context_snapshot.bin libEGL.so libGLESv2.so libvk_swiftshader.so libvulkan.so.1 vk_swiftshader_icd.json; do
    [ -e "$chromium/$file" ] && cp -a "$chromium/$file" "$root/usr/lib/chromium/"
done
cp -a "$chromium"/locales/en-US.pak "$root/usr/lib/chromium/locales/"
for file in "$chromium/chromium" "$chromium/chrome_crashpad_handler"; do
    ldd "$file" | grep -o '/[^ ]*'
done | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
mkdir -p "$root/etc/fonts" "$root/usr/share/fonts/truetype"
cp -a /etc/fonts/. "$root/etc/fonts/"
cp -a /usr/share/fonts/truetype/dejavu "$root/usr/share/fonts/truetype/"

mkdir -p "$root/etc/chromium/policies/managed"
cat >"$root/etc/chromium/policies/managed/voltrim.json" <<'POLICY'
{
  "WebHidAllowDevicesForUrls": [
    { "devices": [{ "vendor_id": 1155, "product_id": 22352 }], "urls": ["http://localhost:8080"] }
  ]
}
POLICY

mkdir -p "$root/www/guest" "$root/www/cgi-bin"
cp -a "$web/page/." "$root/www/"
cp "$here/index.html" "$here/rows.js" "$root/www/guest/"
cp "$web/test-data/uhid-charger.prg" "$root/www/guest/charger.prg"
cp "$web/test-data/uhid-charger-payload.bin" "$root/guest-payload.bin"
install -m 755 "$here/report.cgi" "$root/www/cgi-bin/report.cgi"
echo '.wasm:application/wasm' >"$root/etc/httpd.conf"
install -m 755 "$here/browser-rows.sh" "$root/browser-rows.sh"
mkdir -p "$root/lib/systemd" "$root/run"
cp "$udevadm" "$root/lib/systemd/systemd-udevd"
ldd "$udevadm" | grep -o '/[^ ]*' | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
