#!/usr/bin/env bash
# docs/vmconvrt.magic through file -m, ahead of the system's database as the
# manual tells it: every kind and layout described, other types as before.
#   magic_test.sh SOURCE_DIR VMCONVRT VMGEN
set -euo pipefail
source_dir=$1 vmconvrt=$2 vmgen=$3
if ! command -v file >/dev/null; then
  echo "skipped: no file(1) (scripts/deps.sh installs it)"
  exit 77
fi
# The database file reads by default ("magic file from /etc/magic:...").
system=$(file --version | sed -n 's/^magic file from //p')
[ -n "$system" ] || { echo "file --version names no magic file" >&2; exit 1; }
magic=$source_dir/docs/vmconvrt.magic:$system

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fragment compiles without a word (into vmconvrt.magic.mgc there).
messages=$(cd "$work" && file -C -m "$source_dir/docs/vmconvrt.magic" 2>&1)
if [ -n "$messages" ]; then
  echo "file -C: $messages" >&2
  exit 1
fi
. "$source_dir/desktop/tests/fixtures.sh"
make_fixtures "$work/files" "$vmconvrt" "$vmgen" "$source_dir/samples/house.pic"
cd "$work/files"

v2='Vellumark 2.x picture' st='Vellumark 3.0 picture file'
cases=(
  house.pic "$v2, 320 x 200, 2-bit pixels, eight a word, colour set 1, background 9"
  packing-1 "$v2, 33 x 7, 2-bit pixels, four a byte, colour set 1, background 0"
  house.st "$st, 320 x 200, VGA13 (8 bits a pixel), packed (scheme 2)"
  house-r "$st, 320 x 200, EGA10 (4 planes of 1 bit), packed (scheme 2)"
  vga13-raw "$st, 40 x 30, VGA13 (8 bits a pixel), raw"
  vga13-packed "$st, 40 x 30, VGA13 (8 bits a pixel), packed (scheme 2)"
  ega10-raw "$st, 40 x 30, EGA10 (4 planes of 1 bit), raw"
  ega10-packed "$st, 40 x 30, EGA10 (4 planes of 1 bit), packed (scheme 2)"
  bitmap-raw "$st, 40 x 30, BITMAP (1 bit a pixel), raw"
  bitmap-packed "$st, 40 x 30, BITMAP (1 bit a pixel), packed (scheme 2)"
  cga4-raw "$st, 40 x 30, CGA4 (2 bits a pixel), raw"
  cga4-packed "$st, 40 x 30, CGA4 (2 bits a pixel), packed (scheme 2)"
  pm-second "$st, 40 x 30, EGA10 (4 planes of 1 bit), raw"
  ten-entries "$st, 40 x 30, VGA13 (8 bits a pixel), raw"
)
# A layout the program does not know, and the first packing scheme.
cp vga13-raw odd-layout
printf '\003\002' | poke odd-layout $(($(get_le32 vga13-raw 6) + 12))
cp vga13-packed scheme-1
printf '\001' | poke scheme-1 $(($(get_le32 vga13-packed 6) + 17))
cases+=(odd-layout "$st, 40 x 30, 3 planes of 2 bits, raw"
        scheme-1 "$st, 40 x 30, VGA13 (8 bits a pixel), packed (scheme 1)")

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  name=${cases[i]} expected=${cases[i + 1]}
  got=$(file -b -m "$magic" "$name")
  if [ "$got" != "$expected" ]; then
    echo "$name: expected '$expected', got '$got'" >&2
    failures=$((failures + 1))
  fi
done
# The MIME types are those of desktop/vmconvrt.xml.
types=$(file -b --mime-type -m "$magic" house.pic house.st)
[ "$types" = $'image/x-vellumark-v2\nimage/x-vellumark-picture' ] || {
  echo "MIME types: $types" >&2
  failures=$((failures + 1))
}
# Other kinds keep their system descriptions, near misses are not ours.
for name in plain.pgm plain-pgm house.pcc count-256 scheme-2 packing-3; do
  ours=$(file -b -m "$magic" "$name") system_only=$(file -b "$name")
  if [ "$ours" != "$system_only" ]; then
    echo "$name: '$ours' with the fragment, '$system_only' without" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "file -m describes all $((${#cases[@]} / 2)) pictures, and other files as before"
