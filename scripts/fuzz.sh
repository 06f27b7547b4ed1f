#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them all at once, each for a bounded
# time; fails on any finding (crash, sanitizer report, leak, hang, or a
# failed check of the harness).
#   scripts/fuzz.sh [seconds]     seconds per target, 120 unless told
# FUZZ_BUILD     the build folder (build-fuzz)
# FUZZ_WORKERS   processes per target (1; more runs libFuzzer's -fork mode)
# FUZZ_SEED      a fixed seed for the mutations (random unless told), so that a
#                run can be repeated
# FUZZ_KEEP_GOING=1  with -fork, goes on after a finding and collects them all
# FUZZ_TARGETS   the targets to run, by name (all nine unless told: v2 picture
#                packing pcx png gif bmp jpeg webp)
# The corpora grow in FUZZ_BUILD/run/corpus between runs; the seeds under
# fuzz/corpus/ are read, never written. Findings land in FUZZ_BUILD/run/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh clang libclang-rt-14-dev
seconds=${1:-120}
build=${FUZZ_BUILD:-build-fuzz}
workers=${FUZZ_WORKERS:-1}
read -r -a targets <<< "${FUZZ_TARGETS:-v2 picture packing pcx png gif bmp jpeg webp}"

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

run=$build/run
mkdir -p "$run/tmp"
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$run/corpus/$target" "$run/findings/$target"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=16384
           -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$run/findings/$target/")
  if [ "$workers" -gt 1 ]; then
    options+=(-fork="$workers")
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && options+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  [ -n "${FUZZ_SEED:-}" ] && options+=(-seed="$FUZZ_SEED")
  TMPDIR=$run/tmp "./$build/fuzz_$target" "${options[@]}" "$run/corpus/$target" "fuzz/corpus/$target" \
    > "$run/$target.log" 2>&1 < /dev/null &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log=$run/$target.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  files=$(find "$run/corpus/$target" -type f | wc -l)
  echo "fuzz_$target: status $status, ${execs:-?} executions, ${cov:-cov: ?}, corpus $files files"
  findings=$(find "$run/findings/$target" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "---- fuzz_$target found something ($findings files in $run/findings/$target):"
    grep -E 'vmconvrt fuzz finding|ERROR: |SUMMARY: |runtime error' "$log" | head -20 || true
  fi
done
exit $failed
