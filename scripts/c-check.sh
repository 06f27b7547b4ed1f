#!/usr/bin/env bash
# Makes a corpus of every input kind with vmgen, converts each into every
# format with the program, and has the C check program convert them with the
# library: the bytes must be the same.
#   scripts/c-check.sh VMCONVRT VMGEN C_CHECK [DIR]
set -euo pipefail
vmconvrt=$1 vmgen=$2 check=$3
dir=${4:-$(mktemp -d)}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$vmgen" v2 house.pic 320 200
"$vmgen" v2 noise.pic 33 7 --packing 1 --noise 3
for layout in vga13 ega10 bitmap cga4; do
  "$vmgen" picture "$layout.st" 37 9 --layout "$layout" --noise 5
  "$vmgen" picture "$layout-packed.st" 64 40 --layout "$layout" --packed
done
# PCX, PNG and GIF inputs, as the program writes them.
"$vmconvrt" vga13.st in.pcx </dev/null >/dev/null 2>&1
"$vmconvrt" ega10-packed.st in.png </dev/null >/dev/null 2>&1
"$vmconvrt" cga4.st in.gif </dev/null >/dev/null 2>&1
: >manifest
for input in *.pic *.st in.pcx in.png in.gif; do
  base=${input//./-}
  for reduced in 0 1; do
    [ "$reduced" = 1 ] && [ "${input##*.}" != pic ] && continue
    option=/f
    [ "$reduced" = 1 ] && option=/r
    for format in st pcx png gif tif; do
      out="out-$base-$option-$format.$format"
      out=${out//\//}
      "$vmconvrt" --to="$format" "$input" "$out" "$option" </dev/null >/dev/null 2>&1
      echo "$input $reduced $format $out" >>manifest
    done
  done
done
"$check" "$dir/manifest"
