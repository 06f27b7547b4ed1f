#!/usr/bin/env bash
# The web page's tests in a real browser: the page built (scripts/web.sh),
# the program and vmgen built natively, a corpus of every kind and layout
# made with them along with the program's output for every file, format
# and colour choice, then web/test/page.test.mjs under node's test runner,
# driving Debian's headless Chromium with puppeteer-core (no browser
# download), and Debian's Firefox ESR for a smoke test. Screenshots and
# the figures go to build-web/test/artefacts.
#   scripts/web-test.sh      (VMCONVRT_WEB_BUILD=dir as for web.sh)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${VMCONVRT_WEB_BUILD:-$root/build-web}
export VMCONVRT_WEB_DIST=${VMCONVRT_WEB_DIST:-$root/web/dist}
jobs=8

"$root/scripts/deps.sh" chromium firefox-esr nodejs python3-pil
# Debian's npm comes apart from its nodejs; NodeSource's nodejs has its own.
command -v npm >/dev/null || "$root/scripts/deps.sh" npm
"$root/scripts/web.sh"

# ---- The native tools ----

native=$out/native
[ -f "$native/build.ninja" ] || cmake -S "$root/web/test" -B "$native" -G Ninja >/dev/null
ninja -C "$native" -j"$jobs" >/dev/null
vmconvrt=$native/vmconvrt/driver/vmconvrt
vmgen=$native/vmconvrt/tools/vmgen

# ---- The corpus and the program's outputs ----

test_dir=$out/test
corpus=$test_dir/corpus
expected=$test_dir/expected
rm -rf "$test_dir"
mkdir -p "$corpus" "$expected" "$test_dir/artefacts" "$test_dir/many"
(
  cd "$corpus"
  "$vmgen" v2 house.pic 320 200
  "$vmgen" v2 noise.pic 33 7 --packing 1 --noise 3
  for layout in vga13 ega10 bitmap cga4; do
    "$vmgen" picture "$layout.st" 37 9 --layout "$layout" --noise 5
    "$vmgen" picture "$layout-packed.st" 64 40 --layout "$layout" --packed
    # The same pictures as the program writes PCX, PNG and GIF.
    for format in pcx png gif; do
      "$vmconvrt" --to="$format" "$layout-packed.st" "$layout-$format.$format" </dev/null >/dev/null
    done
  done
  "$vmgen" picture screen.st 640 350 --layout ega10 --packed  # a wide screen: shown at 4:3
  "$vmgen" picture photo.st 640 480 --noise 7                 # the speed figure's picture
  /usr/bin/python3 "$root/web/test/today_pictures.py" .      # pictures of today, by Pillow
  # Damaged, empty and not a picture.
  head -c 200 vga13-packed.st >damaged.st
  : >empty.pic
  printf 'Not a picture, only words.\n' >notes.txt
)
# Every picture in every format and colour choice, as the program writes it.
for input in "$corpus"/*; do
  name=${input##*/}
  case $name in damaged.st|empty.pic|notes.txt) continue ;; esac
  options=(/f)
  [ "${name##*.}" = pic ] && options=(/f /r)
  for option in "${options[@]}"; do
    for format in st pcx png gif tif; do
      "$vmconvrt" --quiet --to="$format" "$input" "$expected/$name${option/\//-}.$format" "$option" </dev/null
    done
  done
done
# The pictures of today in every layout, with and without dithering, and
# every frame of the animation: $name-c$colors-d$dither-f$frame.$format.
for name in photo.jpg photo.tif stripes.bmp anim.webp clear.png; do
  frames=0
  [ "$name" = anim.webp ] && frames="0 1 2"
  for colors in 0 256 16 4 2; do
    for dither in fs none; do
      for frame in $frames; do
        options=(--dither="$dither" --frame="$frame")
        [ "$colors" = 0 ] || options+=(--colors="$colors")  # 0: the rule, the program's default
        for format in st pcx png gif tif; do
          "$vmconvrt" --quiet --to="$format" "${options[@]}" "$corpus/$name" \
            "$expected/$name-c$colors-d$dither-f$frame.$format" </dev/null
        done
      done
    done
  done
done
# The program's messages for the files it cannot read.
for name in damaged.st empty.pic notes.txt; do
  (cd "$corpus" && "$vmconvrt" --to=png "$name" "$expected/$name.png" </dev/null >"$expected/$name.out" 2>&1) && exit 1
done
# A large picture for progress and cancelling, and the many of the memory test.
"$vmgen" v2 "$test_dir/large.pic" 4096 4096 --noise 11
"$vmconvrt" --to=png "$test_dir/large.pic" "$expected/large.pic-f.png" </dev/null >/dev/null
for i in $(seq 100 199); do "$vmgen" v2 "$test_dir/many/p$i.pic" 320 200 --noise "$i"; done

# The pixels Pillow reads from the program's PNGs.
/usr/bin/python3 "$root/web/test/expected_pixels.py" "$expected" >"$test_dir/pixels.json"

# ---- The browser ----

test_modules=$root/web/test/node_modules
if [ ! -d "$test_modules/puppeteer-core" ]; then
  (cd "$root/web/test" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
fi
export VMCONVRT_WEB_TEST_DIR=$test_dir VMCONVRT_NATIVE_TIME=$native/picture_time
export PUPPETEER_EXECUTABLE_PATH=${PUPPETEER_EXECUTABLE_PATH:-/usr/bin/chromium}
export VMCONVRT_FIREFOX=${VMCONVRT_FIREFOX:-/usr/bin/firefox-esr}
cd "$root/web/test"
node --test --test-reporter=spec page.test.mjs
