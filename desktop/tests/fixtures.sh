# Sourced by the desktop tests: make_fixtures DIR VMCONVRT VMGEN SAMPLE
# writes the pictures the file-type rules are checked on, all made by our own
# programs. Names without an extension leave the decision to the magic rules.

# A 32-bit little-endian value as four bytes on standard output.
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
# The 32-bit little-endian value at offset $2 of file $1.
get_le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# Overwrites the bytes at offset $2 of file $1 with standard input.
poke() { dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# vmconvrt, quiet unless it fails.
convert() {
  local said
  said=$("$vmconvrt" "$@" </dev/null 2>&1) || { echo "vmconvrt $*: $said" >&2; return 1; }
}

make_fixtures() {
  local dir=$1 vmconvrt=$2 vmgen=$3 sample=$4
  mkdir -p "$dir"
  (
    cd "$dir"
    cp "$sample" house.pic
    cp house.pic house
    cp house.pic house.dat
    "$vmgen" v2 packing-1 33 7 --packing 1
    convert house.pic house.st
    convert house.pic /r house-r.st
    mv house-r.st house-r
    convert house.st house.pcc
    cp house.pcc house-pcx
    local layout
    for layout in vga13 ega10 bitmap cga4; do
      "$vmgen" picture "$layout-raw" 40 30 --layout "$layout"
      "$vmgen" picture "$layout-packed" 40 30 --layout "$layout" --packed
    done

    # The image chunk listed second.
    cp ega10-raw pm-second
    { printf CM; le32 "$(get_le32 ega10-raw 12)"; printf PM; le32 "$(get_le32 ega10-raw 6)"; } |
      poke pm-second 4
    # Ten entries: the count's low byte is a line feed, which PGM's rule takes
    # for the white space after "P2". Eight empty slots, the chunks 48 bytes on.
    {
      printf 'P2\n\0'
      printf 'PM'; le32 $(($(get_le32 vga13-raw 6) + 48))
      printf 'CM'; le32 $(($(get_le32 vga13-raw 12) + 48))
      head -c 48 /dev/zero
      tail -c +17 vga13-raw
    } >ten-entries
    # Both still read as pictures.
    convert pm-second pm-second.pcc
    convert ten-entries ten-entries.pcc
    rm pm-second.pcc ten-entries.pcc

    printf 'P2\n3 2\n255\n0 1 2\n3 4 5\n' >plain.pgm
    cp plain.pgm plain-pgm
    if command -v pgmmake >/dev/null && command -v pnmtopnm >/dev/null; then
      pgmmake 0.5 4 3 | pnmtopnm -plain >netpbm-pgm 2>/dev/null
    fi

    # Near misses: 256 directory entries, compression scheme 2, packing 3.
    cp vga13-raw count-256
    printf '\001' | poke count-256 3
    cp house.pic scheme-2
    printf '\002' | poke scheme-2 6
    cp house.pic packing-3
    printf '\003' | poke packing-3 7
  )
}
