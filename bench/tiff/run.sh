#!/usr/bin/env bash
# Times picture file -> TIFF (PackBits) against Pillow's save(compression="packbits")
# of the same pixels, whole processes side by side, and compares the sizes.
#   bench/tiff/run.sh [SIDE]      (default 8192)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${BENCH_BUILD:-$HERE/../../build-bench-tif}
WORK=${BENCH_WORK:-/tmp/vmconvrt-bench-tif}
SIDE=${1:-8192}
cmake -S "$HERE" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target bench_tif bench_tif_gen >/dev/null
mkdir -p "$WORK" && cd "$WORK"
[ -s "d$SIDE.picture" ] || "$BUILD/bench_tif_gen" picture "d$SIDE.picture" "$SIDE" "$SIDE"
[ -s "d$SIDE.bmp" ] || "$BUILD/bench_tif_gen" bmp "d$SIDE.bmp" "$SIDE" "$SIDE"
hyperfine -N --warmup 2 --runs 10 --style basic --export-json "tif-$SIDE.json" \
  --prepare "rm -f vm.tif pil.tif" \
  -n vmconvrt "$BUILD/bench_tif d$SIDE.picture vm.tif" \
  -n pillow "/usr/bin/python3 -c \"from PIL import Image; Image.open('d$SIDE.bmp').save('pil.tif', compression='packbits')\""
"$BUILD/bench_tif" "d$SIDE.picture" vm.tif >/dev/null
/usr/bin/python3 -c "from PIL import Image; Image.open('d$SIDE.bmp').save('pil.tif', compression='packbits')"
echo "sizes: vmconvrt $(stat -c %s vm.tif) bytes, Pillow $(stat -c %s pil.tif) bytes"
/usr/bin/python3 -c "
from PIL import Image
a, b = Image.open('vm.tif'), Image.open('pil.tif')  # the indices; the palettes differ by design
print('same indices' if a.tobytes() == b.tobytes() else 'INDICES DIFFER')"
/usr/bin/time -f "peak memory: %M KiB" "$BUILD/bench_tif" "d$SIDE.picture" vm.tif >/dev/null
