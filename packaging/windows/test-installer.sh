#!/usr/bin/env bash
# Tries the Windows packages as a user would, under wine, in a prefix of its
# own: the portable .zip unpacked and its voltrim-cli.exe run on the sample;
# the installer run silently (/S); the installed programs, the Start-menu
# entry and the entry among the installed apps looked for; the installed
# voltrim-cli.exe run on the bundled sample; the uninstaller run silently;
# nothing of Voltrim left. Needs the windows preset's build (build/windows).
# Prints one line per check and "installer test: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
package=build/windows/package
version=$(sed -n 's/^project(Voltrim VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
setup=$package/voltrim-setup-$version.exe
zip=$package/voltrim-$version-windows-x86_64.zip
[ -f "$setup" ] && [ -f "$zip" ] || {
    echo "installer test: $setup or $zip is missing; build the windows preset first" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/voltrim-installer.XXXXXX")
export WINEPREFIX=$scratch/prefix
finish() {
    tools/wine-run.sh stop
    rm -rf "$scratch"
}
trap finish EXIT
wine_run() { VOLTRIM_WINE_LIMIT_S=120 tools/wine-run.sh "$@"; }
# Waits until every wine process of the prefix has ended: the uninstaller
# hands its work to a copy of itself and returns at once.
settle() {
    timeout 120 wineserver -w || echo "installer test: HANG: wine processes still ran 120 s after $1" >&2
}

passed=0
failed=0
check() { # name, command...
    if "${@:2}"; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1"
        failed=$((failed + 1))
    fi
}
inspect_passes() { # the program, the image
    local out
    out=$(wine_run "$1" inspect "$2" 2>&1) && grep -q 'full check passed' <<<"$out" ||
        { echo "$out" | sed 's/^/    /'; return 1; }
}
no_dll_beside() { ! ls "$1" | grep -qi '\.dll$'; }
uninstall_key() { wine_run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltrim' >/dev/null 2>&1; }
no_uninstall_key() { ! uninstall_key; }

# A fresh prefix; the programs then run without a session kept up, so that
# settle can wait for each one's processes to end.
tools/wine-run.sh start || exit 1
tools/wine-run.sh stop

mkdir -p "$scratch/portable"
(cd "$scratch/portable" && unzip -q "$OLDPWD/$zip")
check "the .zip holds Voltrim.exe, voltrim-cli.exe and no DLL" \
    test -f "$scratch/portable/Voltrim/Voltrim.exe" -a -f "$scratch/portable/Voltrim/voltrim-cli.exe"
check "no DLL beside the programs in the .zip" no_dll_beside "$scratch/portable/Voltrim"
check "the .zip's voltrim-cli.exe inspect passes on the sample" \
    inspect_passes "$scratch/portable/Voltrim/voltrim-cli.exe" "$scratch/portable/Voltrim/examples/R7-sample-1.0.20.prg"
settle "the portable voltrim-cli.exe"

installed="$WINEPREFIX/drive_c/Program Files/Voltrim"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Voltrim"
check "the installer exits with status 0 (/S)" wine_run "$setup" /S
settle "the installer"
check "both programs are under Program Files" test -f "$installed/Voltrim.exe" -a -f "$installed/voltrim-cli.exe"
check "no DLL beside the installed programs" no_dll_beside "$installed"
check "the licence texts are installed" test -f "$installed/LICENSE.txt" -a -f "$installed/licenses/Qt/LICENSE.LGPL3"
check "the Start menu has Voltrim.lnk" test -f "$menu/Voltrim.lnk"
check "Voltrim is among the installed apps" uninstall_key
check "the installed voltrim-cli.exe inspect passes on the bundled sample" \
    inspect_passes 'C:\Program Files\Voltrim\voltrim-cli.exe' 'C:\Program Files\Voltrim\examples\R7-sample-1.0.20.prg'
settle "the installed voltrim-cli.exe"
check "the uninstaller exits with status 0 (/S)" wine_run 'C:\Program Files\Voltrim\uninstall.exe' /S
settle "the uninstaller"
check "nothing is left under Program Files" test ! -e "$installed"
check "nothing is left in the Start menu" test ! -e "$menu"
check "Voltrim is no longer among the installed apps" no_uninstall_key
echo "installer test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
