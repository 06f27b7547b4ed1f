#!/usr/bin/env bash
# The GIF benchmark at 8192 x 8192 on the drawing-like picture: picture file
# to GIF against Pillow saving the same pixels from a BMP, whole process;
# peak memory of both directions; instructions of the writer by callgrind.
#   bench/gif/run.sh [side]     (default 8192; pictures in $BENCH_WORK)
# Needs the tools bench/run.sh installs (hyperfine, valgrind, time, Pillow).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-gif-bench}
WORK=${BENCH_WORK:-/tmp/vmconvrt-gif-bench}
SIDE=${1:-8192}
PYTHON=/usr/bin/python3
cmake -S "$ROOT/bench/gif" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j 6 >/dev/null
mkdir -p "$WORK" && cd "$WORK"
p=d$SIDE
for kind in picture bmp; do [ -s "$p.$kind" ] || "$BUILD/gif_bench_gen" "$kind" "$p.$kind" "$SIDE" "$SIDE"; done
hyperfine -N --warmup 1 --runs 5 --style basic --prepare "rm -f vm.gif pil.gif" \
  -n "picture file -> GIF" "$BUILD/gif_bench write $p.picture vm.gif" \
  -n "Pillow BMP -> GIF" "$PYTHON -c \"from PIL import Image; Image.open('$p.bmp').save('pil.gif')\""
"$BUILD/gif_bench" write "$p.picture" vm.gif >/dev/null
"$PYTHON" -c "from PIL import Image; Image.open('$p.bmp').save('pil.gif')"
echo "bytes: ours $(wc -c <vm.gif), Pillow's $(wc -c <pil.gif)"
for run in "write $p.picture peak.gif" "read vm.gif"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f "$run: %e s, peak %M KB" "$BUILD/gif_bench" $run >/dev/null
done
valgrind --tool=callgrind --callgrind-out-file=cg-write.out "$BUILD/gif_bench" write "$p.picture" cg.gif \
  >/dev/null 2>cg-write.log
callgrind_annotate --auto=no --threshold=99 cg-write.out | sed -n '/PROGRAM TOTALS/,$p'
