#!/usr/bin/env bash
# voltrim-cli(1) says what voltrim-cli --help says: every line of the general
# help and of each command's help (headings aside, "Usage: " dropped) stands
# in the page as groff renders it, word for word, once blanks are folded.
#   manpage_test.sh VOLTRIM_CLI MANPAGE
set -uo pipefail
cli=$1
page=$2

fold() { # folds runs of blanks and line ends into one space; ASCII for groff's dashes and quotes
    sed -e 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g; s/\xe2\x80\x98/'"'"'/g; s/\xe2\x80\x99/'"'"'/g' \
        -e 's/\xe2\x80\x9c/"/g; s/\xe2\x80\x9d/"/g' | tr -s ' \n\t' '   '
}

rendered=$(groff -man -Tutf8 -P -cbou "$page" 2>&1 | fold) || { echo "manpage: groff failed"; exit 1; }
[ -n "$rendered" ] || { echo "manpage: $page renders to nothing"; exit 1; }

status=0
lines=0
check_help() { # the arguments that print one help text
    local help line wanted words
    help=$("$cli" "$@") || { echo "FAIL voltrim-cli $*: status $?"; status=1; return; }
    while IFS= read -r line; do
        read -ra words <<<"${line#Usage: }"
        wanted=${words[*]}
        [[ -z $wanted || $wanted == *: ]] && continue
        lines=1
        if [[ $rendered != *"$wanted"* ]]; then
            echo "FAIL voltrim-cli $*: the page lacks \"$wanted\""
            status=1
        fi
    done <<<"$help"
}

check_help --help
for command in $("$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'); do
    check_help "$command" --help
done
# A help that printed nothing to look for checks nothing.
[ "$lines" -eq 1 ] || { echo "FAIL voltrim-cli printed no help lines"; status=1; }
exit $status
