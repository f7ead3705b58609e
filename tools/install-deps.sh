#!/usr/bin/env bash
# Installs the Debian packages that building and running Voltrim need, and
# with options those of each test stage. Idempotent: when everything is
# present it asks apt nothing and returns at once. Must run as root when
# something is missing.
#
#   (no option)     what building and running the window needs: the compiler,
#                   CMake, Ninja, ccache, Qt 5, CLI11 (voltrim-cli's command
#                   line, which the build configures) and a CJK font; the
#                   preset demo builds with these alone
#   --tests         the suite (presets dev, no-qt): GoogleTest, Python with
#                   jsonschema, groff and bash-completion
#   --format        the format stage: clang-format
#   --package       the package stage: lintian, AppStream, desktop-file-utils
#   --sanitizers    the presets dev-asan and dev-tsan: clang-16 and its runtime
#   --fuzz          the preset fuzz: clang-16 with libFuzzer
#   --bench         the preset bench: Google Benchmark, Boost
#   --window        the window trial: Xvfb, xdotool, and what takes screenshots
#   --windows       the Windows stages: mingw-w64, wine, NSIS, zip, and Qt for
#                   Windows, built from Debian's source into a machine-level
#                   cache by tools/build-qt-windows.sh (about half an hour the
#                   first time on two cores; seconds afterwards)
#   --web           the preset web: the browser page's compiler (emscripten),
#                   Chromium for its tests, node, and their npm packages
#                   (tests/web/package-lock.json)
#   --kernel        the real-kernel stage: qemu, busybox, cpio (its wine
#                   guest also needs --windows, its browser guest --web)
#   --all           every option above (tools/test.sh)
#   --deb-src-of ROOT  installs nothing: prints the deb-src entries that
#                   --windows would write for the apt sources under ROOT (its
#                   etc/os-release and etc/apt), for a test to compare
set -euo pipefail
cd "$(dirname "$0")/.."

# The window, built with the preset demo (tools/run-demo.sh).
packages=(
  build-essential cmake ninja-build ccache
  qtbase5-dev qtbase5-dev-tools libqt5gui5   # Qt 5 Widgets; libqt5gui5 carries the ICO image plug-in
  libcli11-dev                               # voltrim-cli's command line, configured with the rest
  fonts-wqy-microhei                         # a CJK font so that the Chinese texts are readable
)
# Each stage's own packages, by option.
declare -A group=(
  # GoogleTest and GoogleMock; the --json tests validate against
  # docs/voltrim-cli.schema.json with jsonschema, and the drivers in ci/ are
  # Python; the manual page test renders with groff; the completion test
  # sources voltrim-cli's completion with bash-completion.
  [tests]="googletest libgtest-dev libgmock-dev python3 python3-jsonschema groff-base bash-completion"
  [format]="clang-format"
  [package]="lintian appstream desktop-file-utils python3"
  # llvm-16 symbolizes the reports.
  [sanitizers]="clang-16 libclang-rt-16-dev llvm-16"
  [fuzz]="clang-16 libclang-rt-16-dev llvm-16"
  [bench]="libbenchmark-dev libboost-dev"
  # A virtual display, real key presses and clicks; xwd and netpbm cut the
  # window's screenshot.
  [window]="xvfb xdotool x11-utils x11-apps netpbm python3"
  # The cross build (posix threads, windres); wine runs its tests; Qt's
  # source and what its build needs (dpkg-dev for apt-get source, perl for
  # its scripts); the installer and the portable archive.
  [windows]="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine wine64 dpkg-dev perl nsis zip unzip python3"
  # The guests' initramfs is busybox with cpio around it; the kernel's
  # modules come xz-compressed.
  # The browser page: Debian's emscripten compiles it, Debian's Chromium runs
  # its tests; node and npm come with the machine's nodejs where it has them
  # (npm is added below when the machine has none).
  [web]="emscripten chromium nodejs"
  [kernel]="qemu-system-x86 busybox-static cpio xz-utils python3"
)
all_groups=(tests format package sanitizers fuzz bench window windows web kernel)

# apt-get source needs a deb-src entry for each suite the machine installs
# from; they go into a file of their own, made from the machine's deb entries
# (those under the root $1, / when empty).
deb_src_list=/etc/apt/sources.list.d/voltrim-deb-src.sources
deb_src_entries() {
  local root=${1:-} codename
  codename=$(. "$root/etc/os-release" && echo "$VERSION_CODENAME")
  # One deb822 stanza per entry; only the suites of this release are taken.
  find "$root/etc/apt/sources.list.d" -maxdepth 1 -name '*.sources' ! -name voltrim-deb-src.sources -print0 |
    sort -z | xargs -0 -r awk -v codename="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; suites = ""; out = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i
          if ($i ~ /^Suites:/) suites = $i
        }
        if (types !~ /(^|[ :])deb( |$)/) next
        n = split(suites, s, /[ \t]+/); keep = ""
        for (j = 2; j <= n; j++) if (s[j] == codename || index(s[j], codename "-") == 1) keep = keep " " s[j]
        if (keep == "") next
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) line = "Types: deb-src"
          if (line ~ /^Suites:/) line = "Suites:" keep
          out = out line "\n"
        }
        printf "%s\n", out
      }'
  # One-line entries of the classic list: deb [options] URI suite components.
  # The options that decide whether apt trusts the source (signed-by,
  # trusted) go along, or apt-get update would refuse its deb-src entry.
  if [ -f "$root/etc/apt/sources.list" ]; then
    awk -v codename="$codename" '
      {
        sub(/#.*/, "")
        if ($1 != "deb") next
        line = $0
        sub(/^[ \t]*deb[ \t]+/, "", line)
        options = ""
        if (substr(line, 1, 1) == "[") {
          end = index(line, "]")
          if (end == 0) next
          options = substr(line, 2, end - 2)
          line = substr(line, end + 1)
        }
        n = split(line, field, " ")
        if (n < 3 || (field[2] != codename && index(field[2], codename "-") != 1)) next
        components = field[3]
        for (i = 4; i <= n; i++) components = components " " field[i]
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", field[1], field[2], components
        m = split(options, option, " ")
        for (i = 1; i <= m; i++) {
          if (option[i] ~ /^signed-by=/) printf "Signed-By: %s\n", substr(option[i], 11)
          if (option[i] ~ /^trusted=/) printf "Trusted: %s\n", substr(option[i], 9)
        }
        printf "\n"
      }' "$root/etc/apt/sources.list"
  fi
}
if [ "${1:-}" = --deb-src-of ]; then
  [ $# -eq 2 ] || { echo "install-deps: --deb-src-of takes the root folder alone" >&2; exit 2; }
  deb_src_entries "$2"
  exit
fi
windows=no
web=no
add_group() {
  # shellcheck disable=SC2206
  packages+=(${group[$1]})
  [ "$1" = windows ] && windows=yes
  if [ "$1" = web ]; then
    web=yes
    command -v npm >/dev/null || packages+=(npm)
  fi
  return 0
}
for arg in "$@"; do
  case $arg in
    --all) for name in "${all_groups[@]}"; do add_group "$name"; done ;;
    --*) [ -n "${group[${arg#--}]:-}" ] || { echo "install-deps: unknown option $arg" >&2; exit 2; }
         add_group "${arg#--}" ;;
    *) echo "install-deps: unknown argument $arg" >&2; exit 2 ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

need_deb_src=no
if [ "$windows" = yes ] && [ "$(deb_src_entries)" != "$(cat "$deb_src_list" 2>/dev/null)" ]; then
  need_deb_src=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ] || [ "$need_deb_src" = yes ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$need_deb_src" = yes ]; then
    echo "install-deps: adding the source entries $deb_src_list"
    deb_src_entries >"$deb_src_list.tmp"
    mv "$deb_src_list.tmp" "$deb_src_list"
  fi
  # Another install may hold apt's lock (a second checkout's script, say): wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  if [ ${#missing[@]} -ne 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

if [ "$web" = yes ]; then
  tests/web/install-npm.sh
fi

if [ "$windows" = yes ]; then
  tools/build-qt-windows.sh --check || tools/build-qt-windows.sh
fi
