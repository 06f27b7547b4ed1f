#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them, each for a bounded time and as
# many at once as there are processors; fails on any finding (crash,
# sanitizer report, leak, hang, or a failed check of the harness).
#   scripts/fuzz.sh [seconds]     seconds for each of the program's targets
#                                 (picture, packing), 120 unless told; the
#                                 targets over bytes (lib_*, bmp, jpeg, webp)
#                                 get half as long
# FUZZ_LIB_SECONDS  seconds for each target over bytes instead of half
# FUZZ_BUILD     the build folder (build-fuzz)
# FUZZ_JOBS      targets run at once (the processors, at most all of them)
# FUZZ_WORKERS   processes per target (1; more runs libFuzzer's -fork mode)
# FUZZ_SEED      a fixed seed for the mutations (random unless told), so that a
#                run can be repeated
# FUZZ_KEEP_GOING=1  with -fork, goes on after a finding and collects them all
# FUZZ_TARGETS   the targets to run, by name (all unless told: lib_v2
#                lib_picture lib_pcx lib_png lib_gif bmp jpeg webp picture
#                packing)
# A target's seeds are fuzz/corpus/<name without lib_>, read, never written;
# its corpus grows in FUZZ_BUILD/run/corpus between runs. Findings land in
# FUZZ_BUILD/run/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh clang libclang-rt-14-dev
seconds=${1:-120}
lib_seconds=${FUZZ_LIB_SECONDS:-$(( (seconds + 1) / 2 ))}
build=${FUZZ_BUILD:-build-fuzz}
workers=${FUZZ_WORKERS:-1}
read -r -a targets <<< "${FUZZ_TARGETS:-lib_v2 lib_picture lib_pcx lib_png lib_gif bmp jpeg webp picture packing}"
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > /dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

run=$build/run
mkdir -p "$run/tmp"

# One target; its exit status goes to run/<target>.status.
fuzz_target() {
  local target=$1 time=$lib_seconds status=0
  [[ $target == picture || $target == packing ]] && time=$seconds
  # Findings are this run's; the corpus keeps growing.
  rm -rf "$run/findings/$target"
  mkdir -p "$run/corpus/$target" "$run/findings/$target"
  local options=(-max_total_time="$time" -timeout=30 -rss_limit_mb=2048 -max_len=16384
                 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$run/findings/$target/")
  if [ "$workers" -gt 1 ]; then
    options+=(-fork="$workers")
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && options+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  [ -n "${FUZZ_SEED:-}" ] && options+=(-seed="$FUZZ_SEED")
  TMPDIR=$run/tmp "./$build/fuzz_$target" "${options[@]}" "$run/corpus/$target" "fuzz/corpus/${target#lib_}" \
    > "$run/$target.log" 2>&1 < /dev/null || status=$?
  echo "$status" > "$run/$target.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$run/$target.status" 2> /dev/null || echo "?")
  log=$run/$target.log
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$execs" ] || execs=$(grep -ao '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 || true)
  files=$(find "$run/corpus/$target" -type f | wc -l)
  echo "fuzz_$target: status $status, ${execs:-?} executions, ${cov:-cov: ?}, corpus $files files"
  findings=$(find "$run/findings/$target" -type f | wc -l)
  if [ "$status" != 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "---- fuzz_$target found something ($findings files in $run/findings/$target):"
    grep -aE 'vmconvrt fuzz finding|ERROR: |SUMMARY: |runtime error' "$log" | head -20 || true
  fi
done
exit $failed
