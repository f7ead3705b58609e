#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (preset bench, Release) and
# runs every one, printing each figure as a "name key=value ..." line. Takes
# about three minutes, most of it updates in real time over the simulated 1 ms
# link. Not part of the tests: nothing here passes or fails on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench
export QT_QPA_PLATFORM=offscreen

"$bin/bench_crc"
"$bin/bench_codec"
"$bin/bench_update" 0
# Each size in a process of its own, so that no other figure's memory counts.
"$bin/bench_memory" 1048576
"$bin/bench_memory" 104857600
# How well this machine keeps a 1 ms beat now: the real-time figures below are bounded by it.
"$bin/bench_clock"
"$bin/bench_update" 1ms
"$bin/bench_parallel"
# voltrim-cli update --all on 64 simulated chargers against one.
"$bin/bench_bench"
"$bin/bench_window"
# voltrim-cli refusing files it must not read: time and peak memory of each refusal.
"$bin/bench_inputfiles"
