#!/usr/bin/env bash
# The benchmark harness: builds vmconvrt and the bench programs, makes the
# test pictures, times vmconvrt against Pillow, ImageMagick and netpbm,
# counts instructions with callgrind, records memory and time over sizes,
# times a folder job of screens and the cost of a run in a big folder, runs
# the PNG, GIF and TIFF writers against Pillow, compares GIF sizes with
# Pillow's, reads big GIFs of 2, 4 and 256 colours, the many-pictures mode's
# peak memory over a batch, measures the C library side by side with the
# program, runs the microbenchmarks, times the Python module and its Pillow
# plugin against Pillow's PNG and the C interface, times the thumbnailer's
# whole run against a small conversion, and prints the tables.
#
#   bench/run.sh                 everything
#   bench/run.sh time scale      only these steps (of: deps build gen time callgrind scale repeat startup
#                                writers gifsize gifread folder batch directory library formats micro python
#                                thumbnail report)
#
# Environment: BENCH_BUILD (build folder, default <tree>/build-bench),
# BENCH_WORK (pictures and results, default /tmp/vmconvrt-bench), BENCH_VMCONVRT
# (the program timed, default the one built; e.g. a copy of an earlier build),
# BENCH_LIBRARY (the library's bench program, default the one built),
# BENCH_SIDES (timed sizes, default "1024 4096 8192"),
# BENCH_SCALE (sizes of the growth series, default "1024 2048 4096 8192 16384"),
# BENCH_THREADS (threads ImageMagick may use, default 4),
# BENCH_FOLDER ("SMALL LARGE": screens of 320x200 and 640x480 in the folder
# job, default "2000 500"), BENCH_FOLDER_RUNS (timed runs of each, default 3),
# BENCH_DIRECTORY (folder sizes of the per-run cost, default "100 10000"),
# BENCH_GIF_PEERS (more NAME=PROGRAM in the GIF size and reading tables, e.g. an older build).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
WORK=${BENCH_WORK:-/tmp/vmconvrt-bench}
SIDES=${BENCH_SIDES:-"1024 4096 8192"}
SCALE=${BENCH_SCALE:-"1024 2048 4096 8192 16384"}
# Every core of the machine: nproc itself heeds OMP_NUM_THREADS, set next for ImageMagick.
CORES=$(getconf _NPROCESSORS_ONLN)
export CORES MAGICK_THREAD_LIMIT=${BENCH_THREADS:-4} OMP_NUM_THREADS=${BENCH_THREADS:-4}
# Short names relative to $WORK keep the timed command lines alike.
PICS=pictures
OUT=out
RES=$WORK/results
VMCONVRT=${BENCH_VMCONVRT:-$BUILD/vmconvrt/driver/vmconvrt}
THUMBNAILER=${BENCH_THUMBNAILER:-$BUILD/vmconvrt/thumbnailer/vmconvrt-thumbnailer}
GEN=$BUILD/bench_gen
LIBRARY=${BENCH_LIBRARY:-$BUILD/bench_library}
# The system's interpreter, the one python3-pil installs into.
PYTHON=/usr/bin/python3
CONVERT=/usr/bin/convert
FOLDER=${BENCH_FOLDER:-"2000 500"}
FOLDER_RUNS=${BENCH_FOLDER_RUNS:-3}
DIRECTORY=${BENCH_DIRECTORY:-"100 10000"}
STEPS=${*:-deps build gen time callgrind scale repeat startup writers gifsize gifread folder batch directory library formats micro python thumbnail report}

say() { printf '\n== %s\n' "$*" >&2; }
has_step() { [[ " $STEPS " == *" $1 "* ]]; }

install_missing() {
  local missing=()
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  [ -x "$CONVERT" ] || missing+=(imagemagick)
  command -v ppmtopcx >/dev/null || missing+=(netpbm)
  { [ -x "$PYTHON" ] && "$PYTHON" -c 'import PIL' 2>/dev/null; } || missing+=(python3 python3-pil)
  command -v valgrind >/dev/null || missing+=(valgrind)
  [ -x /usr/bin/time ] || missing+=(time)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v g++ >/dev/null || missing+=(g++)
  [ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  [ ${#missing[@]} -eq 0 ] && return
  say "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

build() {
  say "building in $BUILD"
  cmake -S "$ROOT/bench" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target vmconvrt bench_gen bench_micro bench_formats bench_library bench_capi \
    vmconvrt_shared vmconvrt-thumbnailer vmgen
}

# The picture file (packed, as vmconvrt writes it), its unpacked form, the
# version-2 picture, and the BMP and PPM of the same pixels for the peers.
make_pictures() {
  local side=$1; shift
  local kind
  for kind in "$@"; do
    local file=$PICS/d$side.$kind
    [ -s "$file" ] || "$GEN" "$kind" "$file" "$side" "$side"
  done
}

generate() {
  say "making pictures in $PICS"
  mkdir -p "$PICS"
  local side
  for side in $SIDES; do make_pictures "$side" picture v2 bmp ppm noise noise-bmp; done
  make_pictures 1024 raw
  make_pictures 16 picture v2
  for side in $SCALE; do make_pictures "$side" picture v2; done
}

runs_for() {  # several runs after a warm-up; fewer for the big pictures
  if [ "$1" -le 1024 ]; then echo 10; elif [ "$1" -le 4096 ]; then echo 5; else echo 3; fi
}

time_conversions() {
  mkdir -p "$OUT" "$RES"
  local side
  for side in $SIDES; do
    local p=$PICS/d$side runs
    runs=$(runs_for "$side")
    say "timing picture file -> PCX at ${side}x$side ($runs runs)"
    hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$RES/pcx-$side.json" \
      --prepare "rm -f $OUT/vm.pcc $OUT/pil.pcx $OUT/im.pcx $OUT/np.pcx" \
      -n vmconvrt "$VMCONVRT $p.picture $OUT/vm.pcc" \
      -n pillow "$PYTHON -c \"from PIL import Image; Image.open('$p.bmp').save('$OUT/pil.pcx')\"" \
      -n convert "$CONVERT $p.bmp $OUT/im.pcx" \
      -n ppmtopcx "ppmtopcx -8bit $p.ppm > $OUT/np.pcx 2>/dev/null"
    say "timing picture file of noise -> PCX at ${side}x$side ($runs runs)"
    hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$RES/noise-$side.json" \
      --prepare "rm -f $OUT/vm.pcc $OUT/pil.pcx $OUT/im.pcx" \
      -n vmconvrt "$VMCONVRT $p.noise $OUT/vm.pcc" \
      -n pillow "$PYTHON -c \"from PIL import Image; Image.open('$p.noise-bmp').save('$OUT/pil.pcx')\"" \
      -n convert "$CONVERT $p.noise-bmp $OUT/im.pcx"
    say "timing version 2 -> picture file at ${side}x$side ($runs runs)"
    hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$RES/v2-$side.json" \
      --prepare "rm -f $OUT/f.st $OUT/r.st" \
      -n "v2 /f" "$VMCONVRT $p.v2 $OUT/f.st /f" \
      -n "v2 /r" "$VMCONVRT $p.v2 $OUT/r.st /r"
  done
}

# Instructions of one whole run, and where they go.
callgrind_one() {
  local name=$1; shift
  rm -f "$OUT"/cg.*
  valgrind --tool=callgrind --callgrind-out-file="$RES/cg-$name.out" "$@" >/dev/null 2>"$RES/cg-$name.log"
  callgrind_annotate --auto=no --threshold=99 "$RES/cg-$name.out" >"$RES/cg-$name.txt"
  callgrind_annotate --inclusive=yes --auto=no --threshold=99 "$RES/cg-$name.out" >"$RES/cg-$name-inclusive.txt"
  callgrind_annotate --auto=yes --show-percs=no "$RES/cg-$name.out" "$ROOT" >"$RES/cg-$name-lines.txt" 2>/dev/null || true
}

count_instructions() {
  mkdir -p "$OUT" "$RES"
  local p=$PICS/d1024
  say "counting instructions at 1024x1024"
  callgrind_one pcx-1024 "$VMCONVRT" "$p.picture" "$OUT/cg.pcc"
  callgrind_one pcx-raw-1024 "$VMCONVRT" "$p.raw" "$OUT/cg.pcc"
  callgrind_one v2f-1024 "$VMCONVRT" "$p.v2" "$OUT/cg.st" /f
  callgrind_one v2r-1024 "$VMCONVRT" "$p.v2" "$OUT/cg.st" /r
  if [ -s "$PICS/d8192.picture" ]; then
    say "counting instructions at 8192x8192 (once each)"
    callgrind_one pcx-8192 "$VMCONVRT" "$PICS/d8192.picture" "$OUT/cg.pcc"
    callgrind_one v2f-8192 "$VMCONVRT" "$PICS/d8192.v2" "$OUT/cg.st" /f
    callgrind_one v2r-8192 "$VMCONVRT" "$PICS/d8192.v2" "$OUT/cg.st" /r
  fi
}

# One line of the growth table: median wall time and mean CPU time of
# several runs after a warm-up (a single run of the big sizes moved by a
# third between sets), then one more run reads the peak memory.
grow_one() {
  local conversion=$1 side=$2 output=$3; shift 3
  local pixels=$((side * side))
  local runs=10 json=$RES/scale-$conversion-$side.json
  [ "$side" -ge 4096 ] && runs=5
  [ "$side" -ge 16384 ] && runs=3
  hyperfine -N --warmup 1 --runs "$runs" --style none --export-json "$json" --prepare "rm -f $output" "$*" >/dev/null
  local peak
  peak=$("$PYTHON" "$ROOT/bench/measure.py" --runs 1 --remove "$output" -- "$@" | cut -d' ' -f3)
  "$PYTHON" -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%s,%.6f,%.6f,%s" % (sys.argv[2], r["median"], r["user"] + r["system"], sys.argv[3]))' \
    "$json" "$conversion,$side,$pixels" "$peak"
}

scale() {
  mkdir -p "$OUT" "$RES"
  local csv=$RES/scale.csv side
  echo "conversion,side,pixels,wall_s,cpu_s,maxrss_kb" >"$csv"
  for side in $SCALE; do
    say "growth: ${side}x$side"
    grow_one pcx "$side" "$OUT/s.pcc" "$VMCONVRT" "$PICS/d$side.picture" "$OUT/s.pcc" >>"$csv"
    grow_one v2f "$side" "$OUT/s.st" "$VMCONVRT" "$PICS/d$side.v2" "$OUT/s.st" /f >>"$csv"
  done
  rm -f "$OUT/s.pcc" "$OUT/s.st"
}

# The smallest size of the growth series is the one fixed costs move most.
repeat() {
  mkdir -p "$OUT" "$RES" "$PICS"
  local p=$PICS/d2048
  make_pictures 2048 picture v2  # made already unless this step runs alone
  say "30 runs of the 2048x2048 conversions"
  hyperfine -N --warmup 3 --runs 30 --style none --export-json "$RES/repeat-2048.json" \
    --prepare "rm -f $OUT/s.pcc $OUT/s.st" \
    -n pcx "$VMCONVRT $p.picture $OUT/s.pcc" -n v2f "$VMCONVRT $p.v2 $OUT/s.st /f" >/dev/null
  rm -f "$OUT"/s.pcc "$OUT"/s.st
}

# A 16x16 picture against /bin/true: what a run costs before any pixel.
# The interleaved rounds give every command the same share of a load that
# comes and goes (BENCH_STARTUP_PEERS: more NAME=COMMAND, e.g. an older build).
startup() {
  mkdir -p "$OUT" "$RES" "$PICS"
  make_pictures 16 picture v2
  say "200 runs of a 16x16 conversion against /bin/true"
  hyperfine -N --warmup 10 --runs 200 --style none --export-json "$RES/startup.json" \
    --prepare "rm -f $OUT/t.pcc $OUT/t.st" -n /bin/true /bin/true \
    -n pcx "$VMCONVRT $PICS/d16.picture $OUT/t.pcc" -n v2f "$VMCONVRT $PICS/d16.v2 $OUT/t.st /f" >/dev/null
  say "400 interleaved rounds of 16x16 runs, to each format"
  local kind peers=()
  read -r -a peers <<<"${BENCH_STARTUP_PEERS:-}"
  for kind in pcc png gif tif; do
    "$PYTHON" "$ROOT/bench/interleave.py" --rounds 400 --remove "$OUT/t.$kind" -- /bin/true=/bin/true \
      "$kind=$VMCONVRT $PICS/d16.picture $OUT/t.$kind" "${peers[@]/%/ $PICS/d16.picture $OUT/t.$kind}"
  done | tee "$RES/startup-interleaved.txt" >&2
  rm -f "$OUT"/t.*
}

# The thumbnailer's whole run as the desktop starts it, 640x480 to 256: the
# drawing (every eighth row noise, so every thumbnail row differs) and the
# sample's house drawn at that size, against the 16x16 conversion to PCX
# (the budget is twice that), in interleaved rounds.
thumbnail() {
  mkdir -p "$OUT" "$RES" "$PICS"
  make_pictures 16 picture
  [ -s "$PICS/d640x480.picture" ] || "$GEN" picture "$PICS/d640x480.picture" 640 480
  if [ ! -s "$PICS/house640x480.st" ]; then
    "$BUILD/vmconvrt/tools/vmgen" v2 "$OUT/house640x480.pic" 640 480
    "$VMCONVRT" --quiet --force "$OUT/house640x480.pic" "$PICS/house640x480.st" </dev/null
  fi
  say "400 interleaved rounds: a 16x16 conversion, thumbnails of 640x480 at 256"
  "$PYTHON" "$ROOT/bench/interleave.py" --rounds 400 --remove "$OUT/t.pcc" -- \
    pcx16="$VMCONVRT $PICS/d16.picture $OUT/t.pcc" \
    house="$THUMBNAILER -s 256 $PICS/house640x480.st $OUT/t.png" \
    drawing="$THUMBNAILER -s 256 $PICS/d640x480.picture $OUT/t.png" | tee "$RES/thumbnail.txt" >&2
  rm -f "$OUT"/t.*
}

# The writers of today's formats at 8192^2 on the drawing, with Pillow's own
# writer of the format in the same hyperfine run; then sizes and peaks.
writers() {
  mkdir -p "$OUT" "$RES" "$PICS"
  local side=8192 p=$PICS/d8192 format
  make_pictures "$side" picture bmp
  for format in png gif tif; do
    local options="" 
    [ "$format" = tif ] && options=", compression='packbits'"
    say "timing picture file -> ${format^^} at ${side}x$side (3 runs)"
    hyperfine --warmup 1 --runs 3 --style basic --export-json "$RES/writer-$format.json" \
      --prepare "rm -f $OUT/vm.$format $OUT/pil.$format" \
      -n vmconvrt "$VMCONVRT $p.picture $OUT/vm.$format" \
      -n pillow "$PYTHON -c \"from PIL import Image; Image.open('$p.bmp').save('$OUT/pil.$format'$options)\""
    local vm_peak pil_peak
    vm_peak=$("$PYTHON" "$ROOT/bench/measure.py" --remove "$OUT/vm.$format" -- \
      "$VMCONVRT" "$p.picture" "$OUT/vm.$format" | cut -d' ' -f3)
    pil_peak=$("$PYTHON" "$ROOT/bench/measure.py" --remove "$OUT/pil.$format" -- "$PYTHON" -c \
      "from PIL import Image; Image.open('$p.bmp').save('$OUT/pil.$format'$options)" | cut -d' ' -f3)
    echo "$format $(stat -c %s "$OUT/vm.$format") $(stat -c %s "$OUT/pil.$format") $vm_peak $pil_peak"
  done | tee "$RES/writers.txt" >&2  # format, bytes ours and Pillow's, peak kB ours and Pillow's
  rm -f "$OUT"/vm.* "$OUT"/pil.*
}

# GIF sizes against Pillow's, which writes interlaced rows unless told not to
# (the passes put rows 8 apart side by side, as a flat file cannot): the
# 400 rectangles in 16 colours with a noise row every eighth row (as 8 bits
# and as four planes), the drawing, noise and two screens of the drawing.
# Then ours and Pillow's times and peaks on the rectangles.
gif_pillow() {  # BMP GIF [interlace]
  "$PYTHON" -c "import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], interlace=sys.argv[3] == '1')" "$@"
}
gifsize() {
  mkdir -p "$OUT" "$RES" "$PICS"
  local side=8192 peers=() peer
  read -r -a peers <<<"${BENCH_GIF_PEERS:-}"
  local kind
  for kind in rects rects-ega rects-bmp picture bmp noise noise-bmp; do
    [ -s "$PICS/d$side.$kind" ] || "$GEN" "$kind" "$PICS/d$side.$kind" "$side" "$side"
  done
  [ -s "$PICS/d640x480.picture" ] || "$GEN" picture "$PICS/d640x480.picture" 640 480
  [ -s "$PICS/d640x480.bmp" ] || "$GEN" bmp "$PICS/d640x480.bmp" 640 480
  [ -s "$PICS/d320x200.picture" ] || "$GEN" picture "$PICS/d320x200.picture" 320 200
  [ -s "$PICS/d320x200.bmp" ] || "$GEN" bmp "$PICS/d320x200.bmp" 320 200
  say "GIF sizes: vmconvrt${BENCH_GIF_PEERS:+, $BENCH_GIF_PEERS} and Pillow, interlaced and not"
  local entry
  for entry in "rects rects rects-bmp" "rects-ega rects-ega rects-bmp" "drawing picture bmp" \
               "noise noise noise-bmp"; do
    local name source bmp
    read -r name source bmp <<<"$entry"
    printf '%s %s' "$name" "$(gif_size "$VMCONVRT" "$PICS/d$side.$source")"
    for peer in "${peers[@]}"; do printf ' %s' "$(gif_size "${peer#*=}" "$PICS/d$side.$source")"; done
    gif_pillow "$PICS/d$side.$bmp" "$OUT/pil.gif" 1 && printf ' %s' "$(stat -c %s "$OUT/pil.gif")"
    gif_pillow "$PICS/d$side.$bmp" "$OUT/pil.gif" 0 && printf ' %s\n' "$(stat -c %s "$OUT/pil.gif")"
  done | tee "$RES/gifsize.txt" >&2
  for entry in 640x480 320x200; do
    printf 'screen-%s %s' "$entry" "$(gif_size "$VMCONVRT" "$PICS/d$entry.picture")"
    for peer in "${peers[@]}"; do printf ' %s' "$(gif_size "${peer#*=}" "$PICS/d$entry.picture")"; done
    gif_pillow "$PICS/d$entry.bmp" "$OUT/pil.gif" 1 && printf ' %s' "$(stat -c %s "$OUT/pil.gif")"
    gif_pillow "$PICS/d$entry.bmp" "$OUT/pil.gif" 0 && printf ' %s\n' "$(stat -c %s "$OUT/pil.gif")"
  done | tee -a "$RES/gifsize.txt" >&2
  echo "columns: picture vmconvrt ${peers[*]/=*/} pillow pillow-flat" >>"$RES/gifsize.txt"
  say "timing picture file -> GIF of the rectangles at ${side}x$side (5 runs)"
  local args=(-n vmconvrt "$VMCONVRT $PICS/d$side.rects $OUT/vm.gif")
  for peer in "${peers[@]}"; do args+=(-n "${peer%%=*}" "${peer#*=} $PICS/d$side.rects $OUT/vm.gif"); done
  hyperfine --warmup 1 --runs 5 --style basic --export-json "$RES/gifsize-time.json" \
    --prepare "rm -f $OUT/vm.gif $OUT/pil.gif" "${args[@]}" \
    -n pillow "$PYTHON -c \"from PIL import Image; Image.open('$PICS/d$side.rects-bmp').save('$OUT/pil.gif')\""
  rm -f "$OUT"/vm.gif "$OUT"/pil.gif
}
gif_size() {  # PROGRAM PICTURE: bytes of the GIF it writes
  rm -f "$OUT/size.gif"
  "$1" "$2" "$OUT/size.gif" >/dev/null 2>&1
  stat -c %s "$OUT/size.gif"
}

# GIFs of 16384^2 in 2, 4 and 256 colours (the drawing, written by vmconvrt)
# read into picture files: median wall and CPU time of three runs, and the
# peak, for vmconvrt and each program of BENCH_GIF_PEERS.
gifread() {
  mkdir -p "$OUT" "$RES" "$PICS"
  local side=16384 peers=() kind
  read -r -a peers <<<"${BENCH_GIF_PEERS:-}"
  say "reading GIFs of ${side}x$side in 2, 4 and 256 colours (3 runs each)"
  for kind in bitmap cga4 picture; do
    local gif=$PICS/d$side.$kind.gif
    [ -s "$PICS/d$side.$kind" ] || "$GEN" "$kind" "$PICS/d$side.$kind" "$side" "$side"
    [ -s "$gif" ] || "$VMCONVRT" "$PICS/d$side.$kind" "$gif" >/dev/null 2>&1
    local entry
    for entry in "vmconvrt=$VMCONVRT" "${peers[@]}"; do
      "$PYTHON" "$ROOT/bench/measure.py" --runs 3 --remove "$OUT/read.st" -- "${entry#*=}" "$gif" "$OUT/read.st" |
        sort -n | sed -n 2p | sed "s|^|$kind ${entry%%=*} $(stat -c %s "$gif") |"
    done
  done | tee "$RES/gifread.txt" >&2  # colours' layout, program, GIF bytes, wall s, CPU s, peak kB
  rm -f "$OUT/read.st"
}

# The folder job: every screen of one folder to PCX, then to PNG. Each job_*
# function is one way to do the whole job, from the pictures in $1 (picture
# files, or BMP for the peers) into the empty folder $2; FOLDER_JOBS lists the
# ones timed, ours first. A new route or mode of ours is one more function
# and one more name here.
job_vmconvrt_xargs() {
  find "$1" -name '*.st' -print0 | xargs -0 -P "$CORES" -I{} "$VMCONVRT" {} "$2/" >/dev/null 2>&1
}
job_vmconvrt_xargs_png() {
  find "$1" -name '*.st' -print0 | xargs -0 -P "$CORES" -I{} "$VMCONVRT" --to=png {} "$2/" >/dev/null 2>&1
}
# One run for the whole folder, and the README's recipe for every core.
job_vmconvrt_into() { "$VMCONVRT" --into="$2" "$1"/*.st >/dev/null 2>&1; }
job_vmconvrt_into_png() { "$VMCONVRT" --into="$2" --to=png "$1"/*.st >/dev/null 2>&1; }
job_vmconvrt_into_xargs() {
  find "$1" -name '*.st' -print0 | xargs -0 -n 200 -P "$CORES" "$VMCONVRT" --into="$2" >/dev/null 2>&1
}
job_vmconvrt_into_xargs_png() {
  find "$1" -name '*.st' -print0 | xargs -0 -n 200 -P "$CORES" "$VMCONVRT" --into="$2" --to=png >/dev/null 2>&1
}
job_mogrify() { "${MOGRIFY}" -path "$2" -format pcx "$1"/*.bmp; }
job_mogrify_png() { "${MOGRIFY}" -path "$2" -format png "$1"/*.bmp; }
pillow_loop() {
  "$PYTHON" -c 'import os, sys
from PIL import Image
source, target, extension = sys.argv[1:]
for name in sorted(os.listdir(source)):
    Image.open(os.path.join(source, name)).save(os.path.join(target, name[:-4] + extension))' "$@"
}
job_pillow() { pillow_loop "$1" "$2" .pcx; }
job_pillow_png() { pillow_loop "$1" "$2" .png; }
FOLDER_JOBS=${BENCH_FOLDER_JOBS:-"vmconvrt_xargs vmconvrt_into vmconvrt_into_xargs mogrify pillow \
  vmconvrt_xargs_png vmconvrt_into_png vmconvrt_into_xargs_png mogrify_png pillow_png"}
MOGRIFY=/usr/bin/mogrify

folder() {
  mkdir -p "$OUT" "$RES"
  local small large
  read -r small large <<<"$FOLDER"
  local dir=$WORK/folder-$small-$large
  [ -d "$dir/bmp" ] || { say "making $small + $large screens in $dir"; "$GEN" folder "$dir" "$small" "$large"; }
  export -f pillow_loop $(for job in $FOLDER_JOBS; do echo "job_$job"; done)
  export VMCONVRT PYTHON MOGRIFY
  local cores
  for cores in all 2; do
    local wrap="" args=()
    [ "$cores" = 2 ] && wrap="taskset -c 0,1 "
    local job
    for job in $FOLDER_JOBS; do
      local source=$dir/pics
      [ "$job" = "${job#vmconvrt}" ] && source=$dir/bmp
      args+=(-n "$job" "${wrap}bash -c 'job_$job $source $WORK/$OUT/folder'")
    done
    say "folder job, $small + $large screens, cores: $cores ($FOLDER_RUNS runs each)"
    hyperfine --shell=bash --warmup 1 --runs "$FOLDER_RUNS" --style basic --export-json "$RES/folder-$cores.json" \
      --prepare "rm -rf $OUT/folder && mkdir -p $OUT/folder" "${args[@]}"
  done
  rm -rf "${OUT:?}/folder"
}

# One --into run over large and small pictures: memory goes back after each
# picture, so its peak is the largest picture's own run, not the sum.
batch() {
  mkdir -p "$OUT" "$RES" "$PICS"
  local side
  for side in 1024 4096 8192; do make_pictures "$side" picture; done
  local dir=$WORK/batch
  rm -rf "$dir" "$OUT/batch" && mkdir -p "$dir" "$OUT/batch"
  "$GEN" screens "$dir" 200 50
  # The large ones early and late, so that a kept block would show.
  cp "$PICS/d8192.picture" "$dir/a8192.st"
  cp "$PICS/d4096.picture" "$dir/m4096.st"
  cp "$PICS/d1024.picture" "$dir/z1024.st"
  cp "$PICS/d8192.picture" "$dir/z8192.st"
  say "peak memory of one --into run over $(ls "$dir" | wc -l) pictures, and of the largest alone"
  local format
  for format in pcx png; do
    rm -rf "$OUT/batch" && mkdir -p "$OUT/batch"
    printf '%s batch %s\n' "$format" \
      "$("$PYTHON" "$ROOT/bench/measure.py" -- "$VMCONVRT" --into="$OUT/batch" --to="$format" "$dir"/*.st)"
    printf '%s largest %s\n' "$format" "$("$PYTHON" "$ROOT/bench/measure.py" --remove "$OUT/one.$format" -- \
      "$VMCONVRT" "$dir/a8192.st" "$OUT/one.$format")"
  done | tee "$RES/batch.txt" >&2  # wall s, CPU s, peak kB
  rm -rf "$OUT/batch" "$OUT"/one.*
}

# One run that writes a new file into a folder of 100 files, and into one
# of 10,000: the case-insensitive match of the new name must not cost more.
directory() {
  mkdir -p "$RES"
  local size args=()
  for size in $DIRECTORY; do
    local dir=$WORK/directory-$size
    [ -d "$dir" ] || { say "making $size screens in $dir"; "$GEN" screens "$dir" "$size" 0; }
    rm -f "$dir"/*.pcc
    args+=(-n "$size files" "$VMCONVRT $dir/p00007.st $dir/")
  done
  say "a 320x200 run in folders of $DIRECTORY files"
  hyperfine -N --warmup 10 --runs 200 --style basic --export-json "$RES/directory.json" \
    --prepare "rm -f $(for size in $DIRECTORY; do printf '%s ' "$WORK/directory-$size/p00007.pcc"; done)" \
    "${args[@]}"
}

# The C library side by side with the program, in one run, into
# library.csv (figure,value): the 8192^2 picture file to PCX through
# vmc_decode and vmc_encode in memory against the program's whole run on
# files; the 320x200 picture file to PNG in process, cold (the first call
# of a fresh process, median of 30 processes) and warmed (median of 2,000
# calls); the folder job's screens over 1, 2, 4 and 8 threads in one
# process; the program's peak memory to PNG, GIF and TIFF at 8192^2;
# instructions a pixel of PCX, /f and /r on the drawing and on the bands,
# a 16x16 run's count taken out; and the start-up against /bin/true.
median_of() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { awk -v key="$1" '$1 == key { print $2; exit }'; }
instructions() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'; }

library() {
  mkdir -p "$OUT" "$RES" "$PICS"
  make_pictures 8192 picture v2 bands bands-v2
  make_pictures 16 picture v2 bands bands-v2
  [ -s "$PICS/s320x200.picture" ] || "$GEN" picture "$PICS/s320x200.picture" 320 200
  local csv=$RES/library.csv out
  echo "figure,value" >"$csv"
  echo "cores,$CORES" >>"$csv"

  say "8192^2 picture file -> PCX: vmc_decode + vmc_encode in memory against the program on files"
  hyperfine -N --warmup 1 --runs 10 --style none --export-json "$RES/library-program.json" \
    --prepare "rm -f $OUT/lib.pcc" "$VMCONVRT $PICS/d8192.picture $OUT/lib.pcc" >/dev/null
  out=$("$LIBRARY" convert "$PICS/d8192.picture" pcx 10 "$OUT/lib.pcx")
  echo "$out" >&2
  cmp "$OUT/lib.pcc" "$OUT/lib.pcx" >&2 || echo "library and program PCX differ" >&2
  local program library
  program=$("$PYTHON" -c 'import json, sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1e3))' \
    "$RES/library-program.json")
  library=$(echo "$out" | field whole)
  { echo "pcx_program_ms,$program"; echo "pcx_library_ms,$library"
    echo "pcx_library_decode_ms,$(echo "$out" | field decode)"; echo "pcx_library_encode_ms,$(echo "$out" | field encode)"
    echo "pcx_library_faults,$(echo "$out" | field faults)"
    echo "pcx_ratio,$(awk -v a="$library" -v b="$program" 'BEGIN { printf "%.3f", a / b }')"; } >>"$csv"
  rm -f "$OUT/lib.pcc" "$OUT/lib.pcx"

  say "320x200 picture file -> PNG in process: cold (30 fresh processes) and warmed"
  local i cold
  cold=$(for i in $(seq 30); do "$LIBRARY" calls "$PICS/s320x200.picture" png 0 | field cold; done | median_of)
  out=$("$LIBRARY" calls "$PICS/s320x200.picture" png 2000)
  echo "$out" >&2
  { echo "png_cold_us,$cold"; echo "png_warm_us,$(echo "$out" | field warm)"
    echo "png_encode_us,$(echo "$out" | field encode)"; } >>"$csv"

  local small large
  read -r small large <<<"$FOLDER"
  local dir=$WORK/folder-$small-$large
  [ -d "$dir/pics" ] || { say "making $small + $large screens in $dir"; "$GEN" folder "$dir" "$small" "$large"; }
  say "the folder's $((small + large)) screens over 1, 2, 4 and 8 threads in one process"
  out=$("$LIBRARY" folder "$dir/pics" 5 1 2 4 8)
  echo "$out" >&2
  echo "$out" | awk '$1 ~ /^(pcx|png)-/ { sub("-", "_", $1); print "folder_" $1 "_ms," $2; print "folder_" $1 "_speedup," $8
    print "folder_" $1 "_cpu_ms," $13 }' >>"$csv"

  say "peak memory of the program, picture file -> PCX, PNG, GIF, TIFF at 8192^2"
  local format
  for format in pcx png gif tif; do
    rm -f "$OUT/peak.$format"
    /usr/bin/time -v "$VMCONVRT" "$PICS/d8192.picture" "$OUT/peak.$format" 2>&1 >/dev/null |
      awk -v f="$format" '/Maximum resident set size/ { print "peak_" f "_kb," $NF }' >>"$csv"
    rm -f "$OUT/peak.$format"
  done

  say "instructions a pixel at 8192^2, a 16x16 run's taken out"
  local name input output option
  while read -r name input output option; do
    local big tiny
    rm -f "$OUT"/ir.*
    big=$(instructions "$VMCONVRT" "$PICS/d8192.$input" "$OUT/ir.$output" $option)
    rm -f "$OUT"/ir.*
    tiny=$(instructions "$VMCONVRT" "$PICS/d16.$input" "$OUT/ir.$output" $option)
    echo "ir_$name,$(awk -v a="$big" -v b="$tiny" 'BEGIN { printf "%.3f", (a - b) / (8192 * 8192 - 16 * 16) }')" >>"$csv"
  done <<'RUNS'
pcx_drawing picture pcc
f_drawing v2 st /f
r_drawing v2 st /r
pcx_bands bands pcc
f_bands bands-v2 st /f
r_bands bands-v2 st /r
RUNS
  rm -f "$OUT"/ir.*

  say "start-up: a 16x16 run against /bin/true (400 interleaved rounds)"
  out=$("$PYTHON" "$ROOT/bench/interleave.py" --rounds 400 --remove "$OUT/t.pcc" -- /bin/true=/bin/true \
    "pcx=$VMCONVRT $PICS/d16.picture $OUT/t.pcc")
  echo "$out" >&2
  { echo "startup_true_ms,$(echo "$out" | field /bin/true)"; echo "startup_pcx_ms,$(echo "$out" | field pcx)"
    echo "startup_ratio,$(echo "$out" | awk '$1 == "pcx" { print $4 }')"; } >>"$csv"
  rm -f "$OUT/t.pcc"
  cat "$csv" >&2
}

# The format writers over bytes (bench_formats), medians of 5.
formats() {
  mkdir -p "$RES"
  say "format writers over bytes"
  "$BUILD/bench_formats" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$RES/formats.json" --benchmark_out_format=json >&2
}

micro() {
  mkdir -p "$RES"
  say "microbenchmarks"
  "$BUILD/bench_micro" --benchmark_min_time=0.2 --benchmark_out="$RES/micro.json" \
    --benchmark_out_format=json >&2
}

# The Python module over the library built here: a screen of the drawing and
# one of noise opened and loaded in Pillow, as picture files and as the
# program's PNGs of them; the 8192^2 picture file decoded, and by the C
# interface, one of each a round.
python_step() {
  mkdir -p "$RES" "$PICS"
  make_pictures 8192 picture
  local kind screens=()
  for kind in picture noise; do
    local p=$PICS/s640.$kind
    [ -s "$p" ] || "$GEN" "$kind" "$p" 640 480
    rm -f "$p.png" && "$VMCONVRT" "$p" "$p.png" </dev/null >/dev/null 2>&1
    screens+=(--screen "$kind" "$p" "$p.png")
  done
  say "the Python module: a 640x480 load in Pillow against its PNG, and decoding 8192x8192 against the C interface"
  VMCONVRT_LIBRARY=$BUILD/vmconvrt/capi/libvmconvrt.so.1 PYTHONPATH=$ROOT/python \
    "$PYTHON" "$ROOT/bench/python.py" --capi "$BUILD/bench_capi" --out "$RES/python.json" \
    "${screens[@]}" --large "$PICS/d8192.picture" | tee "$RES/python.txt" >&2
}

has_step deps && install_missing
has_step build && build
mkdir -p "$WORK"
cd "$WORK"
has_step gen && generate
has_step time && time_conversions
has_step callgrind && count_instructions
has_step scale && scale
has_step repeat && repeat
has_step startup && startup
has_step writers && writers
has_step gifsize && gifsize
has_step gifread && gifread
has_step folder && folder
has_step batch && batch
has_step directory && directory
has_step library && library
has_step formats && formats
has_step micro && micro
has_step python && python_step
has_step thumbnail && thumbnail
if has_step report; then
  "$PYTHON" "$ROOT/bench/report.py" "$RES" | tee "$RES/report.md"
fi
