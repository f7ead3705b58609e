#!/usr/bin/env bash
# Records the report transcripts that tests/cli replays: updates of the sample
# image against simulated chargers, one per behaviour. Run it only when the
# bytes the update sends change on purpose, and commit the new transcripts
# with that change.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/dev/cli/voltrim-cli
[ -x "$cli" ] || cmake --build --preset dev --target voltrim-cli
image=packaging/samples/R7-sample-1.0.20.prg
out=tests/cli/transcripts
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT

record() { # name kind
    local code=0
    XDG_STATE_HOME=$state "$cli" update "$image" --simulated-charger "$2" --record "$out/$1.transcript" >/dev/null || code=$?
    echo "record-transcripts: $1 ($2): exit $code"
}
record success ok
record erase-refused erase-fails
record incompatible other-model
record not-in-boot not-in-boot
