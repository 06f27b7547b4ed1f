#!/usr/bin/env bash
# The end-to-end conversions under valgrind memcheck, plain build: the
# bundled sample both ways and through PCX, PNG, GIF and TIFF, and large pictures made with vmgen (2048 x 1536,
# drawn and noisy) with /f and /r, each .st then to PCX. Any memcheck error
# fails the run, the use of an uninitialised byte included (so none reaches
# an output file), and so does a block that is definitely lost. Damaged
# inputs must end with status 1 and no memcheck error.
#   scripts/memcheck.sh       MEMCHECK_BUILD names the build folder (build-memcheck)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh valgrind
build=${MEMCHECK_BUILD:-build-memcheck}
cmake -S . -B "$build" -G Ninja -DVMCONVRT_SANITIZE=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" --target vmconvrt vmgen
program=$PWD/$build/driver/vmconvrt
vmgen=$PWD/$build/tools/vmgen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --quiet --track-origins=yes --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite)

# A conversion that must succeed: status 0, no memcheck error.
convert() {
  echo "memcheck: vmconvrt $*"
  (cd "$work" && "${memcheck[@]}" --error-exitcode=1 "$program" "$@" > /dev/null < /dev/null)
}

# A damaged input: the program's status 1, never memcheck's 99.
refuse() {
  echo "memcheck: vmconvrt $* (damaged)"
  local status=0
  (cd "$work" && "${memcheck[@]}" --error-exitcode=99 "$program" "$@" > /dev/null 2>&1 < /dev/null) || status=$?
  if [ "$status" -ne 1 ]; then
    echo "memcheck: expected status 1, got $status" >&2
    return 1
  fi
}

cp samples/house.pic "$work/house.pic"
convert house.pic house-f.st /f
convert house.pic house-r.st /r
convert house-f.st house-f.pcc
convert house-r.st house-r.pcc

"$vmgen" v2 "$work/large.pic" 2048 1536
"$vmgen" v2 "$work/noise.pic" 2048 1536 --noise 7 --packing 1
for name in large noise; do
  convert $name.pic $name-f.st /f
  convert $name.pic $name-r.st /r
  convert $name-f.st $name-f.pcc
  convert $name-r.st $name-r.pcc
done

# Today's formats, one conversion each way (TIFF is written only).
convert house-r.pcc house-pcx.st
for name in png gif; do
  convert house-f.st "house.$name"
  convert "house.$name" "house-$name.st"
done
convert house-f.st house.tif

head -c 5000 "$work/large.pic" > "$work/cut.pic"
head -c 3000 "$work/large-f.st" > "$work/cut.st"
refuse cut.pic cut-out.st
refuse cut.st cut-out.pcc
echo "memcheck: clean"
