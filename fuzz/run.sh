#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan), replays each committed corpus, then
# fuzzes each target for a while from that corpus. Any crash or broken property fails the
# run and leaves the input under BUILD/fuzz-artifacts/; commit it to fuzz/corpus/TARGET/
# once fixed, so it is replayed from then on.
#
#   fuzz/run.sh [--seconds N] [--seed N] [--build DIR] [--no-build] [TARGET...]
#
#   --seconds N   fuzz each target for N seconds after the replay (default 30; 0: replay only)
#   --seed N      start libFuzzer's mutations from seed N, so a run can be repeated
#                 (default: a new seed each run, printed in the target's log)
#   --build DIR   the fuzz build directory (default build-fuzz)
#   --no-build    use DIR as it is
#   TARGET        some of: claims_reply hook_log local_activity credentials stream_lines
#                 rfc3339 bridge_args asset_path http_head (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=30
seed=0
build='build-fuzz'
do_build=1
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(claims_reply hook_log local_activity credentials stream_lines rfc3339 bridge_args asset_path http_head)

if ((do_build)); then
  echo "== fuzz build ($build)"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARKO_FUZZ=ON -DVARKO_SANITIZE=address,undefined -DVARKO_DESKTOP=OFF -DVARKO_FRONTEND=OFF \
    -DVARKO_TESTS=OFF -DVARKO_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target varko_fuzzers
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

artifacts=$root/$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed_note=
((seed == 0)) || seed_note=" from seed $seed"
failed=()
for t in "${targets[@]}"; do
  bin=$root/$build/fuzz/fuzz_$t
  corpus=$root/fuzz/corpus/$t
  dict=$root/fuzz/dict/$t.dict
  [[ -x $bin ]] || { echo "fuzz/run.sh: no fuzzer $bin" >&2; failed+=("$t"); continue; }
  dict_arg=()
  [[ -f $dict ]] && dict_arg=(-dict="$dict")

  echo "== $t: replaying $(find "$corpus" -type f | wc -l) inputs"
  if ! "$bin" -timeout=60 "$corpus"/* >"$work/$t.replay.log" 2>&1; then
    tail -n 30 "$work/$t.replay.log"
    failed+=("$t")
    continue
  fi

  ((seconds > 0)) || continue
  echo "== $t: fuzzing for ${seconds}s${seed_note}"
  # A scratch copy: new inputs found here are not committed by this script.
  mkdir -p "$work/$t"
  cp "$corpus"/* "$work/$t"/
  if ! "$bin" "${dict_arg[@]}" -seed="$seed" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    tail -n 40 "$work/$t.log"
    echo "fuzz/run.sh: $t failed; the input is in $artifacts/" >&2
    failed+=("$t")
    continue
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | tail -n 1 || true
done

if ((${#failed[@]})); then
  echo "fuzz/run.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: all ${#targets[@]} targets passed"
