#!/usr/bin/env bash
# Builds and runs every test: a plain build, one under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the library's threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)
for variant in plain sanitize; do
  dir=build-test-$variant
  flag=OFF
  [ "$variant" = sanitize ] && flag=ON
  cmake -S . -B "$dir" -G Ninja -DVMCONVRT_SANITIZE=$flag
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
done
dir=build-test-thread
cmake -S . -B "$dir" -G Ninja -DVMCONVRT_TSAN=ON
cmake --build "$dir" -j "$jobs" --target capi_tests
TSAN_OPTIONS=halt_on_error=1 "$dir/capi/capi_tests" --gtest_filter='CInterface.Threads*'
