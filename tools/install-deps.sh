#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Voltrim need.
# Idempotent: when everything is present it asks apt nothing and returns at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5gui5   # Qt 5 Widgets; libqt5gui5 carries the ICO image plug-in
  googletest libgtest-dev libgmock-dev       # unit tests
  fonts-wqy-microhei                          # a CJK font so that the Chinese texts are readable
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64  # the Windows cross build (posix threads, windres)
  wine wine64                                 # runs the Windows tests
  qemu-system-x86 busybox-static cpio xz-utils # the real-kernel test (tools/test-kernel.sh)
  clang-16 libclang-rt-16-dev llvm-16         # fuzz targets (libFuzzer) and the sanitizer presets; llvm-16 symbolizes reports
  desktop-file-utils                          # tools/test-package.sh checks the desktop entry
  clang-format                                # tools/check-format.sh, against .clang-format
  lintian appstream groff-base                # tools/test-package.sh: the package's lint and the AppStream file; the manual page test renders with groff
  bash-completion                             # the completion test sources voltrim-cli's completion with it
)

# tools/try-window.sh drives the real window on a virtual X display.
if [ "${1:-}" = "--window-trial" ]; then
  packages+=(xvfb xdotool x11-utils)
fi
# tools/bench.sh: Google Benchmark for the small timings, Boost's CRC as the reference.
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libboost-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install may hold apt's lock (a second checkout's script, say): wait for it.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
