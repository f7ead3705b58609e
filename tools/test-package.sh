#!/usr/bin/env bash
# Builds the Debian package from the dev build, unpacks it into a scratch root
# and runs the tool from there: voltrim-cli --help and voltrim-cli inspect on
# the sample image the package carries. It also checks that every library the
# programs link comes from a package named in Depends, that the desktop
# entries (the window's and the demo's) are valid and the window's and the
# AppStream file name each other, that the
# changelog and the AppStream releases name the package's version, and that
# Debian's lintian finds no error and no warning in the package (what it
# says, informational notes included, is printed). Any failure ends it with a
# message and status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "test-package: FAILED: $*" >&2
    exit 1
}

build=build/dev
[ -f "$build/CMakeCache.txt" ] || cmake --preset dev >/dev/null
cmake --build --preset dev --target voltrim voltrim-demo voltrim-cli packaging-docs >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack could not build the package"
debs=("$build"/package/voltrim_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one voltrim_*.deb in $build/package"
deb=${debs[0]}
echo "test-package: built $deb ($(stat -c %s "$deb") bytes)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"

for f in usr/bin/voltrim usr/bin/voltrim-demo usr/bin/voltrim-cli usr/lib/udev/rules.d/70-voltrim-charger.rules \
         usr/share/applications/voltrim.desktop usr/share/applications/voltrim-demo.desktop \
         usr/share/man/man1/voltrim-demo.1.gz usr/share/icons/hicolor/256x256/apps/voltrim.png \
         usr/share/icons/hicolor/32x32/apps/voltrim.png usr/share/doc/voltrim/examples/R7-sample-1.0.20.prg \
         usr/share/doc/voltrim/copyright usr/share/doc/voltrim/changelog.gz usr/share/man/man1/voltrim.1.gz \
         usr/share/man/man1/voltrim-cli.1.gz usr/share/metainfo/com.orvik_power.voltrim.metainfo.xml \
         usr/share/bash-completion/completions/voltrim-cli; do
    [ -e "$scratch/$f" ] || fail "the package lacks /$f"
done

# Depends names Debian packages, and they cover what the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
declare -A declared=()
IFS=',' read -ra items <<<"$depends"
for item in "${items[@]}"; do
    name=$(echo "$item" | sed -E 's/^ *([^ (|]+).*/\1/')
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
        fail "Depends names '$name', which is not an installed Debian package here"
    declared[$name]=1
done
for bin in voltrim voltrim-demo voltrim-cli; do
    libs=$(ldd "$scratch/usr/bin/$bin")
    for needed in $(objdump -p "$scratch/usr/bin/$bin" | awk '/NEEDED/ {print $2}'); do
        path=$(echo "$libs" | awk -v lib="$needed" '$1 == lib {print $3}')
        [ -n "$path" ] || fail "$bin needs $needed, which the system cannot find"
        owner=""
        for candidate in "$path" "/usr$path" "${path#/usr}"; do
            owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
        done
        [ -n "$owner" ] || fail "no package owns $path ($bin needs it)"
        [ -n "${declared[$owner]:-}" ] || fail "$bin needs $needed from $owner, which Depends does not name"
    done
done

if command -v desktop-file-validate >/dev/null; then
    for entry in voltrim voltrim-demo; do
        desktop-file-validate "$scratch/usr/share/applications/$entry.desktop" ||
            fail "the desktop entry $entry.desktop is not valid"
    done
fi

# The AppStream file: valid without the network (its screenshot's address is
# not fetched), launching a desktop entry the package installs, with the
# package's version as its newest release and a screenshot that docs/ holds.
metainfo=$scratch/usr/share/metainfo/com.orvik_power.voltrim.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream file is not valid"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -n "$launchable" ] && [ -f "$scratch/usr/share/applications/$launchable" ] ||
    fail "the AppStream file launches '$launchable', which the package does not install"
version=$(dpkg-deb -f "$deb" Version)
release=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n1)
[ "$release" = "$version" ] || fail "the newest AppStream release is $release, the package is $version"
for shot in $(sed -n 's:.*<image>\(.*\)</image>.*:\1:p' "$metainfo"); do
    [ -f "docs/$(basename "$shot")" ] || fail "the screenshot $shot is not one of docs/"
    case $shot in */$version/*) ;; *) fail "the screenshot $shot is not the one of release $version" ;; esac
done
grep -q "usb:v0483p5750d\*" "$metainfo" || fail "the AppStream file does not provide the charger's modalias"
changelog_version=$(zcat "$scratch/usr/share/doc/voltrim/changelog.gz" | sed -n '1s/^voltrim (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
    fail "the newest changelog entry is for ${changelog_version:-nothing}, the package is $version"

# lintian prints every tag it finds, down to informational notes; errors and
# warnings fail. It refuses nothing as root, but says that it would rather not.
lintian --display-level '>=info' --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
echo "test-package: lintian $(lintian --version | awk '{print $2}') on $(basename "$deb"):"
grep -v "running with root privileges" "$scratch/lintian.txt" | sed 's/^/  /' || echo "  (nothing)"
[ "$lintian_ok" -eq 1 ] || fail "lintian found errors or warnings in the package"

cli="$scratch/usr/bin/voltrim-cli"
"$cli" --help >"$scratch/help.txt" || fail "voltrim-cli --help ended with status $?"
grep -q "^Usage: voltrim-cli COMMAND" "$scratch/help.txt" || fail "voltrim-cli --help printed no usage"
"$cli" inspect "$scratch/usr/share/doc/voltrim/examples/R7-sample-1.0.20.prg" >"$scratch/inspect.txt" ||
    fail "voltrim-cli inspect of the sample image ended with status $?: $(cat "$scratch/inspect.txt")"
grep -q "full check passed" "$scratch/inspect.txt" || fail "voltrim-cli inspect did not pass the sample image"
echo "test-package: installed into a scratch root; voltrim-cli --help and inspect ran from it"
