#!/usr/bin/env bash
# Tries the Windows packages as a user would, under wine, in a prefix of its
# own: the portable .zip unpacked and its voltrim-cli.exe run on the sample;
# each program's version block read; the installer run silently (/S); the
# installed programs, the Start-menu entries and the entry among the
# installed apps with its publisher, version and size looked for; the
# installed voltrim-cli.exe run on the bundled sample; the uninstaller run
# silently; nothing of Voltrim left. Then the folder rules: a folder chosen
# that holds other things gets a Voltrim folder of its own inside it, and
# after the uninstall its other things are all still there; a file the user
# put among the installed ones stays; a Voltrim folder that holds things the
# installer did not put there is refused. Needs the windows preset's build
# (build/windows). Prints one line per check and "installer test: N passed,
# M failed".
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
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltrim'
uninstall_key() { wine_run reg query "$key" >/dev/null 2>&1; }
no_uninstall_key() { ! uninstall_key; }
# The uninstall entry's value NAME, as "REG_TYPE DATA".
uninstall_value() {
    wine_run reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 \{1,\}\(REG_[A-Z]*\) \{1,\}\(.*\)$/\1 \2/p"
}
uninstall_value_is() { # name, pattern (grep -E) of "REG_TYPE DATA"
    local value
    value=$(uninstall_value "$1")
    grep -Eqx "$2" <<<"$value" || { echo "    $1: '$value'"; return 1; }
}
# The string values of a program's version block, one "NAME=VALUE" a line,
# read back from the program by the mingw resource compiler.
version_values() {
    x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null |
        sed -n 's/^ *VALUE "\([A-Za-z]*\)", "\(.*\)"$/\1=\2/p'
}
has_version_block() { # the program, its file name
    local values
    values=$(version_values "$1")
    grep -qx 'ProductName=Voltrim' <<<"$values" && grep -qx "FileVersion=$version.0" <<<"$values" &&
        grep -qx "OriginalFilename=$2" <<<"$values" || { echo "$values" | sed 's/^/    /'; return 1; }
}
# Voltrim.exe's block is fixed: its name, its file name and 0.0.0.0, the rest empty.
has_fixed_version_block() {
    local values expected
    values=$(version_values "$1")
    expected=$(printf '%s\n' CompanyName= FileDescription= FileVersion=0.0.0.0 InternalName= LegalCopyright= \
        OriginalFilename=Voltrim.exe ProductName=Voltrim ProductVersion=0.0.0.0)
    [ "$values" = "$expected" ] || { echo "$values" | sed 's/^/    /'; return 1; }
}

# A fresh prefix; the programs then run without a session kept up, so that
# settle can wait for each one's processes to end.
tools/wine-run.sh start || exit 1
tools/wine-run.sh stop

mkdir -p "$scratch/portable"
(cd "$scratch/portable" && unzip -q "$OLDPWD/$zip")
portable=$scratch/portable/Voltrim
check "the .zip holds Voltrim.exe, voltrim-cli.exe and voltrim-demo.exe" \
    test -f "$portable/Voltrim.exe" -a -f "$portable/voltrim-cli.exe" -a -f "$portable/voltrim-demo.exe"
check "no DLL beside the programs in the .zip" no_dll_beside "$portable"
check "the .zip's voltrim-cli.exe inspect passes on the sample" \
    inspect_passes "$portable/voltrim-cli.exe" "$portable/examples/R7-sample-1.0.20.prg"
settle "the portable voltrim-cli.exe"
check "Voltrim.exe keeps its fixed version block" has_fixed_version_block "$portable/Voltrim.exe"
check "voltrim-cli.exe carries a version block" has_version_block "$portable/voltrim-cli.exe" voltrim-cli.exe
check "voltrim-demo.exe carries a version block" has_version_block "$portable/voltrim-demo.exe" voltrim-demo.exe
check "the installer carries a version block" has_version_block "$setup" "${setup##*/}"

installed="$WINEPREFIX/drive_c/Program Files/Voltrim"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Voltrim"
check "the installer exits with status 0 (/S)" wine_run "$setup" /S
settle "the installer"
check "the programs are under Program Files" \
    test -f "$installed/Voltrim.exe" -a -f "$installed/voltrim-cli.exe" -a -f "$installed/voltrim-demo.exe"
check "no DLL beside the installed programs" no_dll_beside "$installed"
check "the licence texts are installed" test -f "$installed/LICENSE.txt" -a -f "$installed/licenses/Qt/LICENSE.LGPL3"
check "the Start menu has Voltrim.lnk and Voltrim demo.lnk" test -f "$menu/Voltrim.lnk" -a -f "$menu/Voltrim demo.lnk"
check "Voltrim is among the installed apps" uninstall_key
check "its entry names the publisher" uninstall_value_is Publisher 'REG_SZ Voltrim maintainers'
check "its entry names the version" uninstall_value_is DisplayVersion "REG_SZ $(sed 's/[.]/[.]/g' <<<"$version")"
# In KiB: the programs alone are some MiB.
check "its entry gives the size" uninstall_value_is EstimatedSize 'REG_DWORD 0x[0-9a-f]{4,}'
check "the installed voltrim-cli.exe inspect passes on the bundled sample" \
    inspect_passes 'C:\Program Files\Voltrim\voltrim-cli.exe' 'C:\Program Files\Voltrim\examples\R7-sample-1.0.20.prg'
settle "the installed voltrim-cli.exe"
check "the uninstaller exits with status 0 (/S)" wine_run 'C:\Program Files\Voltrim\uninstall.exe' /S
settle "the uninstaller"
check "nothing is left under Program Files" test ! -e "$installed"
check "nothing is left in the Start menu" test ! -e "$menu"
check "Voltrim is no longer among the installed apps" no_uninstall_key

# A folder of the user's that already holds a licenses folder of its own:
# Voltrim goes into a Voltrim folder inside it, and its uninstaller leaves
# what was there before.
tools=$WINEPREFIX/drive_c/Tools
mkdir -p "$tools/licenses"
echo "the user's own" >"$tools/licenses/keep.txt"
check "the installer into C:\Tools exits with status 0" wine_run "$setup" /S '/D=C:\Tools'
settle "the installer into C:\Tools"
check "it installed into C:\Tools\Voltrim" test -f "$tools/Voltrim/Voltrim.exe" -a ! -e "$tools/Voltrim.exe"
check "the entry names C:\Tools\Voltrim" uninstall_value_is InstallLocation 'REG_SZ C:\\Tools\\Voltrim'
# A file the user put among the installed ones, in a folder the installer made.
mkdir -p "$tools/Voltrim/licenses/Qt"
echo "the user's notes" >"$tools/Voltrim/licenses/Qt/notes.txt"
# The uninstaller that the entry names, wherever it is, as the installed apps run it.
uninstaller=$(uninstall_value UninstallString | sed -n 's/^REG_SZ "\(.*\)"$/\1/p')
check "the uninstaller the entry names exits with status 0" wine_run "${uninstaller:-(no uninstaller named)}" /S
settle "the uninstaller $uninstaller"
check "C:\Tools\licenses\keep.txt is still there" grep -qx "the user's own" "$tools/licenses/keep.txt"
check "the user's file among the installed ones is still there" \
    grep -qx "the user's notes" "$tools/Voltrim/licenses/Qt/notes.txt"
check "of the installed files none is left" \
    test -z "$(find "$tools/Voltrim" -type f ! -name notes.txt)"
check "Voltrim is no longer among the installed apps, after C:\Tools" no_uninstall_key

# A Voltrim folder that holds things the installer did not put there.
foreign=$WINEPREFIX/drive_c/Foreign/Voltrim
mkdir -p "$foreign"
echo "someone else's" >"$foreign/data.txt"
refused() { ! wine_run "$setup" /S '/D=C:\Foreign\Voltrim'; }
check "the installer refuses C:\Foreign\Voltrim, which holds data.txt" refused
settle "the installer refused"
check "it left C:\Foreign\Voltrim as it was" \
    test "$(ls -A "$foreign")" = data.txt -a "$(cat "$foreign/data.txt")" = "someone else's"
check "Voltrim is not among the installed apps after the refusal" no_uninstall_key
echo "installer test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
