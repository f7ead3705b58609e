#!/usr/bin/env bash
# Each manual page's .TH date is a real date, written YYYY-MM-DD, and the
# date of the newest changelog entry, which dates the release.
#   manpage_date_test.sh CHANGELOG PAGE...
set -uo pipefail
changelog=$1
shift
trailer_date=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$changelog" | head -n 1)
released=$(date -u -d "$trailer_date" +%F) || { echo "manpage date: the changelog's date '$trailer_date' is no date"; exit 1; }
failed=0
for page in "$@"; do
    # .TH NAME SECTION "DATE" ...
    dated=$(sed -n 's/^\.TH [^ ]* [^ ]* "\([^"]*\)".*/\1/p' "$page" | head -n 1)
    if ! [[ $dated =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || [ "$(date -u -d "$dated" +%F 2>/dev/null)" != "$dated" ]; then
        echo "FAIL $page: .TH date '$dated' is no real date"
        failed=$((failed + 1))
    elif [ "$dated" != "$released" ]; then
        echo "FAIL $page: .TH date $dated, the changelog's $released"
        failed=$((failed + 1))
    else
        echo "ok   $page: $dated"
    fi
done
[ $# -gt 0 ] && [ "$failed" -eq 0 ]
