#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each on its seed corpus for a
# bounded time; fails on any finding. Set VOLTRIM_FUZZ_SECONDS to fuzz longer.
# The corpus each run grows stays in build/fuzz/corpus for the next run;
# findings land in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VOLTRIM_FUZZ_SECONDS:-15}
out=build/fuzz
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export UBSAN_OPTIONS=print_stacktrace=1

started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "test-fuzz: built in $((SECONDS - started)) s"

rm -rf "$out/seeds" "$out/findings"
mkdir -p "$out/findings"
"$out/fuzz/voltrim-fuzz-seeds" "$out/seeds"

failed=()
for target in framecodec prgimage deviceinfo reportdescriptor transcript; do
  corpus=$out/corpus/$target
  log=$out/fuzz-$target.log
  mkdir -p "$corpus"
  # New inputs go to the first folder; the seeds are read only.
  if "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$target-" "$corpus" "$out/seeds/$target" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed+=("$target")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf 'test-fuzz: %-17s %-6s %9s executions (%s/s) in %s s, corpus %s inputs\n' \
    "$target" "$status" "${runs:-?}" "${speed:-?}" "$seconds" "$(find "$corpus" -type f | wc -l)"
  if [ "$status" != ok ]; then
    echo "---- last lines of $log"
    tail -n 60 "$log"
    echo "----"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test-fuzz: findings in ${failed[*]}; inputs in $out/findings:" >&2
  ls -l "$out/findings" >&2
  exit 1
fi
echo "test-fuzz: no findings in $((SECONDS - started)) s"
