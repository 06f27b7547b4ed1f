#!/usr/bin/env bash
# The colour benchmark: builds bench_colors (our readers to a palette PNG),
# then bench/quality.py compares it with ImageMagick and Pillow on ten of
# Debian's mate-backgrounds photographs, for the colour difference at 256
# and 16 colours (640 x 480 and full size) and for the time at full size,
# and draws one photograph's results side by side.
#
#   bench/colors.sh [quality] [speed] [picture]    all three unless told
#
# Environment: BENCH_BUILD (build folder, default <tree>/build-bench),
# BENCH_WORK (pictures and results, default /tmp/vmconvrt-colors).
# Run it on a quiet machine: the times are of single runs, best of three.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
WORK=${BENCH_WORK:-/tmp/vmconvrt-colors}
"$ROOT/scripts/deps.sh" libbenchmark-dev
cmake -S "$ROOT/bench" -B "$BUILD" -G Ninja > /dev/null
cmake --build "$BUILD" --target bench_colors
mkdir -p "$WORK"
/usr/bin/python3 "$ROOT/bench/quality.py" "$BUILD/bench_colors" "$WORK" "$@" | tee "$WORK/colors.md"
[ -f "$WORK/colors-side-by-side.png" ] && cp "$WORK/colors-side-by-side.png" "$ROOT/bench/colors-side-by-side.png"
echo "tables: $WORK/colors.md" >&2
