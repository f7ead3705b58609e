#!/usr/bin/env bash
# The deb-src entries that tools/install-deps.sh writes for apt-get source,
# made from a fixture of apt sources: each entry of this release becomes a
# deb-src stanza, and the options that make apt trust a classic one-line
# entry (signed-by, trusted) go along as Signed-By: and Trusted:; other
# releases, other types and comments stay out.
#   debsrc_test.sh INSTALL_DEPS
set -uo pipefail
install_deps=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/voltrim-debsrc.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc/apt/sources.list.d"
echo 'VERSION_CODENAME=bookworm' >"$root/etc/os-release"

cat >"$root/etc/apt/sources.list" <<'LIST'
# The archive, signed by a keyring of its own
deb [signed-by=/usr/share/keyrings/a.gpg] http://a.example/debian bookworm main contrib
deb [ arch=amd64 trusted=yes ] http://b.example/debian bookworm-updates main
deb	[arch=amd64,i386 signed-by=/etc/apt/keyrings/c.asc trusted=yes]	http://c.example/debian-security bookworm-security main # a note
deb http://d.example/debian bookworm main non-free-firmware
deb [signed-by=/usr/share/keyrings/e.gpg] http://e.example/debian trixie main
# deb http://f.example/debian bookworm main
deb-src http://g.example/debian bookworm main
LIST
cat >"$root/etc/apt/sources.list.d/h.sources" <<'SOURCES'
Types: deb
URIs: http://h.example/debian
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By: /usr/share/keyrings/h.gpg

Types: deb
URIs: http://i.example/debian
Suites: trixie
Components: main
SOURCES
# What install-deps.sh wrote before this run: not read back.
echo 'Types: deb' >"$root/etc/apt/sources.list.d/voltrim-deb-src.sources"

expected='Types: deb-src
URIs: http://h.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/h.gpg

Types: deb-src
URIs: http://a.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/a.gpg

Types: deb-src
URIs: http://b.example/debian
Suites: bookworm-updates
Components: main
Trusted: yes

Types: deb-src
URIs: http://c.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /etc/apt/keyrings/c.asc
Trusted: yes

Types: deb-src
URIs: http://d.example/debian
Suites: bookworm
Components: main non-free-firmware'

actual=$(bash "$install_deps" --deb-src-of "$root") || { echo "debsrc: install-deps.sh failed"; exit 1; }
if [ "$actual" != "$expected" ]; then
    echo "debsrc: the deb-src entries differ from what is expected (- expected, + written):"
    diff <(echo "$expected") <(echo "$actual")
    exit 1
fi
echo "debsrc: the deb-src entries are as expected"
