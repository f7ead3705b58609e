#!/usr/bin/env bash
# tools/build-qt-windows.sh takes a Qt cache root only when root and the user
# who runs it alone can write it and every folder above it, and the same of
# its lock: one row per kind of folder, each asked for the Qt's path
# (--prefix, which builds nothing). A folder of another user's needs root to
# make; without root those rows are skipped.
#   qtcache_test.sh BUILD_QT_WINDOWS
set -uo pipefail
script=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/voltrim-qtcache.XXXXXX")
trap 'rm -rf "$base"' EXIT
as_root=no
[ "$(id -u)" -eq 0 ] && as_root=yes

mkdir -m 755 "$base/private" "$base/others" "$base/links" "$base/lock-open" "$base/lock-others"
mkdir -m 775 "$base/group"
mkdir -m 777 "$base/everyone"
mkdir -m 1777 "$base/sticky"
ln -s "$base/everyone" "$base/link-to-everyone"
touch "$base/lock-open/voltrim-qt-windows.lock" "$base/lock-others/voltrim-qt-windows.lock"
chmod 666 "$base/lock-open/voltrim-qt-windows.lock"
if [ "$as_root" = yes ]; then
    chown 65534 "$base/others" "$base/lock-others/voltrim-qt-windows.lock"
    ln -s "$base/private" "$base/links/link-to-private"
    chown -h 65534 "$base/links/link-to-private"
fi

status=0
# row NAME CACHE_ROOT taken|refused [root]
row() {
    local name=$1 root=$2 want=$3 out code
    if [ "${4:-}" = root ] && [ "$as_root" = no ]; then
        echo "skip $name (needs root)"
        return
    fi
    out=$(VOLTRIM_QT_CACHE_ROOT=$root bash "$script" --prefix 2>&1)
    code=$?
    if [ "$want" = taken ] && [ "$code" -eq 0 ] && [[ $out == "$root/voltrim-qt-windows-"* ]]; then
        echo "ok   $name: taken"
    elif [ "$want" = refused ] && [ "$code" -ne 0 ] && [[ $out == *"which others could change"* ]]; then
        echo "ok   $name: ${out#build-qt-windows: }"
    else
        echo "FAIL $name: wanted $want, got status $code: $out"
        status=1
    fi
}

row "a folder of this user's" "$base/private" taken
row "one that is yet to be made in it" "$base/private/new" taken
row "one yet to be made in a sticky folder" "$base/sticky/new" taken
row "a folder its group may write" "$base/group" refused
row "a folder everyone may write" "$base/everyone" refused
row "one in a folder everyone may write" "$base/everyone/new" refused
row "a sticky folder itself" "$base/sticky" refused
row "one behind a link to a folder everyone may write" "$base/link-to-everyone/new" refused
row "a lock everyone may write" "$base/lock-open" refused
row "a folder of another user's" "$base/others" refused root
row "a lock of another user's" "$base/lock-others" refused root
row "a link of another user's, to a folder of this user's" "$base/links/link-to-private" refused root
exit $status
