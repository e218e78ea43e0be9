#!/usr/bin/env bash
# Prints the conflicts scan's figures against their targets, measured in one run on one
# 100 MB hook log in the page cache: readEvents against `wc -l` and a jq filter, and the
# peak memory of the whole report (the log plus 2,000 events from the dev service), and
# the kept hook log: a repeated report and one after the log grew.
#
#   bench/conflicts_figures.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# BUILD_DIR (default build-bench) is configured in Release mode if it does not exist.
# The log is generated once under ${TMPDIR:-/tmp}/varko-bench and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${2:-100}
rounds=${3:-7}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVARKO_DESKTOP=OFF -DVARKO_FRONTEND=OFF -DVARKO_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target varko-gen-hook-log bench_conflicts >/dev/null

dir=${TMPDIR:-/tmp}/varko-bench
log=$dir/hook-log-${megabytes}mb.jsonl
mkdir -p "$dir"
if [[ ! -s $log ]]; then
  "$build/bench/varko-gen-hook-log" "$log" "$megabytes"
fi
"$build/bench/bench_conflicts" figures "$log" "$rounds"
