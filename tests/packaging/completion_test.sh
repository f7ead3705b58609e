#!/usr/bin/env bash
# voltrim-cli's bash completion, as bash-completion loads it, over a table of
# partial command lines: each row is a line (the cursor at its end) and the
# words the completion must offer, in any order. Images are looked for in a
# scratch folder holding two images, a text file and a folder; --device asks
# the simulated bench of the line.
#   completion_test.sh COMPLETION_FILE VOLTRIM_CLI
set -uo pipefail
completion=$1
cli=$(realpath "$2")

loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "completion test: $loader is missing (tools/install-deps.sh installs bash-completion)"; exit 1; }
# shellcheck disable=SC1090
source "$loader"
# shellcheck disable=SC1090
source "$completion"
PATH=$(dirname "$cli"):$PATH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch a.prg b.PRG notes.txt
mkdir sub

UPDATE_OPTIONS="--all --device --help --json --lang --quiet --record --simulated-charger --verbose --version --wait"
cases=(
    "voltrim-cli |--help --version info inspect list pack update"
    "voltrim-cli up|update"
    "voltrim-cli i|info inspect"
    "voltrim-cli --v|--version"
    "voltrim-cli list |--help --json --simulated-charger --version"
    "voltrim-cli list --j|--json"
    "voltrim-cli info --|--device --help --image --json --lang --quiet --simulated-charger --verbose --version --wait"
    "voltrim-cli update |a.prg b.PRG sub"
    "voltrim-cli update --|$UPDATE_OPTIONS"
    "voltrim-cli update a.prg |$UPDATE_OPTIONS"
    "voltrim-cli update a.prg --all --json |--device --help --lang --quiet --record --simulated-charger --verbose --version --wait"
    "voltrim-cli update a.prg --record=x.log --|--all --device --help --json --lang --quiet --simulated-charger --verbose --version --wait"
    "voltrim-cli update a.prg --lang |en zh"
    "voltrim-cli update a.prg --lang z|zh"
    "voltrim-cli update a.prg --lang=|en zh"
    "voltrim-cli update a.prg --wait |"
    "voltrim-cli update a.prg --record |a.prg b.PRG notes.txt sub"
    "voltrim-cli update a.prg --simulated-charger 2 --device |simulated-charger-1 simulated-charger-2"
    "voltrim-cli update a.prg --simulated-charger 3 --device simulated-charger-|simulated-charger-1 simulated-charger-2 simulated-charger-3"
    "voltrim-cli info --simulated-charger=ok,no-access --device=|simulated-charger-1 simulated-charger-2"
    "voltrim-cli info --simulated-charger 0 --device |"
    "voltrim-cli info --image |a.prg b.PRG sub"
    "voltrim-cli info --image b|b.PRG"
    "voltrim-cli inspect |a.prg b.PRG sub"
    "voltrim-cli inspect a.prg |--help --json --lang --quiet --version"
    "voltrim-cli pack --payload |a.prg b.PRG notes.txt sub"
    "voltrim-cli pack -o |a.prg b.PRG notes.txt sub"
    "voltrim-cli pack --hw |"
    "voltrim-cli flash --|"
)

# The words of a line as bash splits them for completion: at blanks, and
# around "=", which is one of its word breaks (bash-completion joins them
# again).
complete_line() {
    local line=$1
    local spaced=${line//=/ = }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    _voltrim_cli voltrim-cli "$cur" "$prev"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
for row in "${cases[@]}"; do
    line=${row%%|*}
    expected=$(printf '%s\n' ${row#*|} | sort | tr '\n' ' ' | sed 's/ $//')
    got=$(complete_line "$line")
    if [ "$got" != "$expected" ]; then
        echo "FAIL '$line': expected [$expected], got [$got]"
        status=1
    fi
done
exit $status
