#!/usr/bin/env bash
# Builds the Qt that the Windows programs link: Debian's own qtbase source (the
# same version as the Linux build's qtbase5-dev), cross-compiled with Debian's
# mingw-w64 (posix threads), static, release, with only what the programs and
# their tests use. The result goes into a machine-level cache shared by every
# checkout, /var/cache/voltrim-qt-windows-<Qt version>-<hash of the recipe>,
# where the recipe is everything that changes the result: the source and
# compiler versions, the host tools, the configure options and our patches.
#
#   tools/build-qt-windows.sh            build it unless it is ready; prints its path last
#   tools/build-qt-windows.sh --prefix   print the path only (ready or not; builds nothing)
#   tools/build-qt-windows.sh --check    exit 0 when it is ready, 1 when not
#   tools/build-qt-windows.sh --baseline build the untrimmed recipe instead (to
#                                        measure what the trims save)
#
# Safe beside other checkouts and against interruption: one build at a time
# under a lock; the build happens in a folder of its own and is renamed into
# place only once complete and checked, and only a folder holding the ready
# mark is ever taken. Prints each step with its time. Needs the packages of
# tools/install-deps.sh and a deb-src entry (install-deps.sh adds it).
#
# The cache root, every folder above it and the lock must be writable by
# no one but root and the user who runs this: whoever could change the Qt
# there would run code in every build that uses it, as root when root builds.
# A folder of others is refused, and so is one that its group or everyone
# may write, except a sticky one above the root (/tmp), where no one may
# replace what is not theirs.
#
# Environment: VOLTRIM_QT_CACHE_ROOT (default /var/cache), VOLTRIM_QT_JOBS
# (default: the number of processors).
set -euo pipefail
tools_dir=$(cd "$(dirname "$0")" && pwd)

mode=build
trimmed=1
for arg in "$@"; do
    case $arg in
    --prefix) mode=prefix ;;
    --check) mode=check ;;
    --baseline) trimmed=0 ;;
    *)
        echo "usage: $0 [--prefix | --check] [--baseline]" >&2
        exit 2
        ;;
    esac
done

cache_root=${VOLTRIM_QT_CACHE_ROOT:-/var/cache}
jobs=${VOLTRIM_QT_JOBS:-$(nproc)}
lock=$cache_root/voltrim-qt-windows.lock
# Every step is bounded, so that a wedged compiler or a lock that is never
# given back ends the run with a message instead of holding CI.
step_limit_s=5400
lock_wait_s=5400
ready_mark=voltrim-qt-ready
mingw=x86_64-w64-mingw32

say() { echo "build-qt-windows: $*"; }
fail() {
    echo "build-qt-windows: $*" >&2
    exit 1
}
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

# Fails unless $1, when it is there, belongs to root or to this user and its
# group and everyone may not write it. With "above", a sticky folder passes:
# no one may replace another's entry in it.
only_ours_entry() {
    local path=$1 owner mode
    [ -e "$path" ] || [ -L "$path" ] || return 0
    owner=$(stat -c %u -- "$path")
    [ "$owner" -eq 0 ] || [ "$owner" -eq "$(id -u)" ] ||
        fail "$path belongs to user $(stat -c %U -- "$path"); refusing ${checked:-$path}, which others could change"
    # A link's own mode means nothing; where it leads is looked at too.
    [ -L "$path" ] && return 0
    mode=$((8#$(stat -c %a -- "$path")))
    [ $((mode & 8#022)) -eq 0 ] && return 0
    [ "${2:-}" = above ] && [ -d "$path" ] && [ $((mode & 8#1000)) -ne 0 ] && return 0
    fail "$path can be written by its group or by everyone; refusing ${checked:-$path}, which others could change"
}
# Fails unless $1 (the cache root, or a file or folder in it) and every folder
# above it can be written by root and this user alone, both along the path as
# given and along the one its symbolic links lead to: a link of someone
# else's could be pointed elsewhere later.
only_ours() {
    local checked=$1 given=$1 path
    [[ $given == /* ]] || given=$PWD/$given
    for path in "$given" "$(realpath -m -- "$given")"; do
        only_ours_entry "$path"
        while [ "$path" != / ]; do
            path=$(dirname -- "$path")
            only_ours_entry "$path" above
        done
    done
}

# The source is that of the installed qtbase5-dev, so that the Windows and the
# Linux programs run the same Qt. A binary-only rebuild suffix is not part of
# the source's version.
source_version=$(package_version qtbase5-dev)
source_version=${source_version%+b[0-9]*}
[ -n "$source_version" ] || fail "qtbase5-dev is not installed; run tools/install-deps.sh"
qt_version=${source_version%%+*}
compiler_version=$(package_version g++-mingw-w64-x86-64-posix)
[ -n "$compiler_version" ] || fail "g++-mingw-w64-x86-64-posix is not installed; run tools/install-deps.sh"

options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=$mingw-
    -static -release -opensource -confirm-license
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-direct2d
    -qt-zlib -qt-libpng -qt-pcre -no-libjpeg -qt-freetype -qt-harfbuzz
    -no-feature-sql -no-feature-network -no-feature-printer -no-feature-concurrent -no-feature-xml
    # Debian's source has no wintab; without this the windows platform plug-in
    # stops at a missing wintab.h.
    -no-feature-tabletevent
)
host_tools_version=
if [ "$trimmed" = 1 ]; then
    # moc, rcc and uic of Debian's qtbase5-dev-tools are these very tools, of
    # this very version, already built for this machine.
    host_tools_version=$(package_version qtbase5-dev-tools)
    [ "${host_tools_version%+b[0-9]*}" = "$source_version" ] ||
        fail "qtbase5-dev-tools ($host_tools_version) is not of the source's version $source_version"
    # Widgets, formats and services that neither the programs nor their tests use.
    options+=(
        -no-feature-calendarwidget -no-feature-datetimeedit -no-feature-mdiarea
        -no-feature-dockwidget -no-feature-graphicsview -no-feature-graphicseffect
        -no-feature-undocommand -no-feature-undostack -no-feature-undogroup -no-feature-undoview
        -no-feature-wizard -no-feature-fontdialog -no-feature-colordialog
        -no-feature-lcdnumber -no-feature-dial -no-feature-columnview -no-feature-toolbox
        -no-feature-syntaxhighlighter -no-feature-textodfwriter
        -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
        -no-feature-pdf -no-feature-vulkan -no-feature-sessionmanager
        -no-feature-sharedmemory -no-feature-systemsemaphore -no-feature-statemachine
        -no-feature-movie -no-feature-gif -no-feature-imageformat_ppm -no-feature-imageformat_xbm
        -no-feature-itemmodeltester
    )
fi

# Changes to Qt's own files, made on the unpacked source before configure.
patch_source() {
    if [ "$trimmed" = 1 ]; then
        # The host tools come from qtbase5-dev-tools: build none of them.
        sed -i -e '/^SUBDIRS += src_tools_bootstrap src_tools_moc src_tools_rcc src_tools_tracegen$/d' \
            -e 's/^SUBDIRS += src_corelib src_tools_qlalr$/SUBDIRS += src_corelib/' \
            -e 's/^        SUBDIRS += src_tools_uic src_widgets$/        SUBDIRS += src_widgets/' \
            -e '/^        SUBDIRS += src_tools_qvkgen$/d' -e '/^        src_gui.depends += src_tools_qvkgen$/d' \
            -e 's/^src_corelib.depends = src_tools_moc src_tools_tracegen$/src_corelib.depends =/' \
            -e 's/^src_gui.depends = src_corelib src_tools_rcc$/src_gui.depends = src_corelib/' \
            -e 's/^src_widgets.depends = src_corelib src_gui src_tools_uic src_platformheaders$/src_widgets.depends = src_corelib src_gui src_platformheaders/' \
            src/src.pro
        # -O1 instead of -O2: the programs spend their time waiting on the charger.
        sed -i 's/^QMAKE_CFLAGS_OPTIMIZE      = -O2$/QMAKE_CFLAGS_OPTIMIZE      = -O1/' mkspecs/common/gcc-base.conf
    fi
}
host_tools=(moc rcc uic tracegen qlalr qvkgen)
# What building each tool would have written for the build to find it, here
# naming Debian's (run in the configured build folder).
point_at_host_tools() {
    local tool
    for tool in "${host_tools[@]}"; do
        mkdir -p mkspecs/modules
        printf 'QT_TOOL.%s.binary = /usr/lib/qt5/bin/%s\nQT_TOOL.%s.depends =\n' "$tool" "$tool" "$tool" \
            >"mkspecs/modules/qt_tool_$tool.pri"
    done
}

# Qt's licence texts and those of the third-party code that the static
# libraries carry (each with its attribution), for shipping with the programs
# (run in the source folder; $1 is the folder to fill).
collect_licenses() {
    local into=$1
    mkdir -p "$into/third-party"
    cp LICENSE.LGPL3 LICENSE.GPL2 LICENSE.GPL3 LICENSE.GPL3-EXCEPT "$into/"
    perl -MJSON::PP -MFile::Basename -MFile::Copy -e '
        my $into = shift;
        open(my $index, ">", "$into/third-party/ATTRIBUTIONS.txt") or die;
        for my $file (@ARGV) {
            local $/; open(my $f, "<", $file) or die "$file"; my $json = <$f>;
            my $data = JSON::PP->new->relaxed->loose->decode($json);
            for my $a (ref $data eq "ARRAY" ? @$data : ($data)) {
                my @texts = @{$a->{LicenseFiles} // [$a->{LicenseFile} // ()]};
                my @copies;
                for my $text (@texts) {
                    my $copy = "$a->{Id}-" . basename($text);
                    copy(dirname($file) . "/$text", "$into/third-party/$copy") or die "$file: $text";
                    push @copies, "third-party/$copy";
                }
                my $where = @copies ? " (" . join(", ", @copies) . ")" : "";
                print $index "$a->{Name}\n  used in: $a->{QtUsage}\n  licence: $a->{License}$where\n";
                print $index "  copyright: $a->{Copyright}\n\n";
            }
        }' "$into" src/3rdparty/{double-conversion,easing,freebsd,freetype,harfbuzz-ng,icc,libpng,md4,md5,pcre2,rfc6234,sha1,sha3,tinycbor,zlib}/qt_attribution.json \
        src/corelib/*/qt_attribution.json src/gui/{painting,text}/qt_attribution.json
}

recipe=$(
    printf '%s\n' "source qtbase-opensource-src $source_version" \
        "compiler g++-mingw-w64-x86-64-posix $compiler_version" \
        "host tools $host_tools_version" "configure ${options[*]}"
    declare -f patch_source point_at_host_tools collect_licenses
)
recipe_hash=$(printf '%s' "$recipe" | sha256sum | cut -c1-12)
prefix=$cache_root/voltrim-qt-windows-$qt_version-$recipe_hash
only_ours "$cache_root"
only_ours_entry "$prefix"
only_ours_entry "$lock"

is_ready() { [ -f "$prefix/$ready_mark" ]; }
case $mode in
prefix)
    echo "$prefix"
    exit 0
    ;;
check)
    is_ready
    exit
    ;;
esac

run_started=$(date +%s)
if is_ready; then
    say "ready: $prefix"
    echo "$prefix"
    exit 0
fi

[ "$(id -u)" -eq 0 ] || [ -w "$cache_root" ] || fail "$cache_root cannot be written; run as root"
# What is made here is made writable by this user alone.
umask 022
mkdir -p "$cache_root"
only_ours "$cache_root"
exec 9>>"$lock"
only_ours_entry "$lock"
if ! flock -n 9; then
    say "another build holds $lock; waiting (at most $lock_wait_s s)"
    flock -w "$lock_wait_s" 9 || fail "the lock was not given back within $lock_wait_s s"
fi
if is_ready; then
    say "built by another run meanwhile: $prefix"
    echo "$prefix"
    exit 0
fi

# Under the lock no other build runs: whatever an interrupted one left, of
# this recipe or another, is taken for nothing.
work=$prefix.partial
for stale in "$cache_root"/voltrim-qt-windows-*.partial; do
    [ -e "$stale" ] || continue
    say "removing $stale, left by an interrupted build"
    rm -rf "$stale"
done
rm -rf "$prefix"
mkdir -p "$work"
trap 'say "stopped; the partial build in $work is removed by the next run"' ERR

step() { # name, command...
    local name=$1 started status
    shift
    say "$name ..."
    started=$(date +%s)
    status=0
    "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$name failed (exit $status) after $(($(date +%s) - started)) s; log: $work/build.log"
    fi
    say "$name took $(($(date +%s) - started)) s"
    timings+=("$name $(($(date +%s) - started)) s")
}
bounded() { timeout --kill-after=30 "$step_limit_s" "$@" >>"$work/build.log" 2>&1; }
timings=()

fetch() {
    mkdir -p "$work/source"
    (cd "$work/source" && bounded apt-get source -o APT::Sandbox::User=root \
        "qtbase-opensource-src=$source_version") ||
        { tail -n 20 "$work/build.log" >&2; return 1; }
    src=$(echo "$work"/source/qtbase-opensource-src-*/)
    [ -x "$src/configure" ] || return 1
    (cd "$src" && patch_source)
}

# Debian's mingw-w64 has a compiler per thread model; Qt's win32-g++ spec
# calls the plain names, so those names are made to mean the posix one.
toolchain() {
    mkdir -p "$work/bin"
    ln -sf "$(command -v $mingw-gcc-posix)" "$work/bin/$mingw-gcc"
    ln -sf "$(command -v $mingw-g++-posix)" "$work/bin/$mingw-g++"
}

configure_qt() {
    mkdir -p "$work/build"
    (cd "$work/build" && MAKEFLAGS=-j$jobs bounded "$src/configure" -prefix "$prefix" "${options[@]}") ||
        { tail -n 40 "$work/build.log" >&2; return 1; }
    if [ "$trimmed" = 1 ]; then
        (cd "$work/build" && point_at_host_tools)
    fi
}
# Configure writes the top Makefile only; this writes every one below it in
# src/ (the top's qmake_all would also write those of the tests).
make_makefiles() {
    bounded make -C "$work/build" sub-src-qmake_all || { tail -n 40 "$work/build.log" >&2; return 1; }
}
make_in() { # target...
    bounded make -C "$work/build/src" -j"$jobs" "$@" || { tail -n 40 "$work/build.log" >&2; return 1; }
}
install_qt() {
    bounded make -C "$work/build" install INSTALL_ROOT="$work/stage" ||
        { tail -n 40 "$work/build.log" >&2; return 1; }
    if [ "$trimmed" = 1 ]; then
        # Qt's CMake files look for the tools beside qmake.
        local tool
        for tool in "${host_tools[@]}"; do
            ln -s "/usr/lib/qt5/bin/$tool" "$work/stage$prefix/bin/$tool"
        done
    fi
    (cd "$src" && collect_licenses "$work/stage$prefix/licenses")
    [ -d "$work/stage$prefix/lib/cmake/Qt5Widgets" ]
}

# Qt's CMake files must find every library and plug-in from where the tree
# now lies: configure a program against them with our toolchain file.
check_cmake() {
    local probe=$work/probe
    mkdir -p "$probe/src"
    cat >"$probe/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe CXX)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test)
foreach(target Qt5::moc Qt5::rcc Qt5::uic Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Test Qt5::QWindowsIntegrationPlugin
        Qt5::QOffscreenIntegrationPlugin Qt5::QICOPlugin Qt5::QWindowsVistaStylePlugin)
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
        get_target_property(location ${target} IMPORTED_LOCATION)
    endif()
    if(NOT EXISTS "${location}")
        message(FATAL_ERROR "${target}: ${location} is missing")
    endif()
endforeach()
EOF
    bounded cmake -S "$probe/src" -B "$probe/build" \
        -DCMAKE_TOOLCHAIN_FILE="$tools_dir/../cmake/toolchains/mingw-w64-x86_64.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" || { tail -n 20 "$work/build.log" >&2; return 1; }
}

say "building Qt $qt_version for Windows (recipe $recipe_hash, $jobs jobs) into $prefix"
say "log: $work/build.log"
export PATH="$work/bin:$PATH"
step "fetch and unpack the source" fetch
step "set up the compiler" toolchain
step "configure (with qmake)" configure_qt
step "write the Makefiles" make_makefiles
if [ "$trimmed" = 0 ]; then
    step "build the host tools" make_in sub-tools
fi
step "build QtCore" make_in sub-corelib
step "build QtGui" make_in sub-gui
step "build QtWidgets" make_in sub-widgets
step "build the rest: QtTest, platform support, plug-ins" make_in
step "install into a staging folder" install_qt
mv "$work/stage$prefix" "$prefix"
step "check Qt's CMake files from the final place" check_cmake
{
    printf 'Qt %s for Windows, built %s in %s s\n' "$qt_version" "$(date -Iseconds)" "$(($(date +%s) - run_started))"
    printf '%s\n' "$recipe" "" "${timings[@]}"
} >"$prefix/$ready_mark.tmp"
mv "$prefix/$ready_mark.tmp" "$prefix/$ready_mark"
rm -rf "$work"
trap - ERR
say "ready after $(($(date +%s) - run_started)) s: $prefix"
printf '  %s\n' "${timings[@]}"
echo "$prefix"
