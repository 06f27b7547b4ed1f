#!/usr/bin/env bash
# The desktop's file types: desktop/vmconvrt.xml compiled together with the
# system's freedesktop.org.xml into a private data directory, as dpkg's
# trigger compiles /usr/share/mime/packages, then asked of gio and xdg-mime.
#   mime_test.sh SOURCE_DIR VMCONVRT VMGEN
set -euo pipefail
source_dir=$1 vmconvrt=$2 vmgen=$3
skip() {
  echo "skipped: $* (scripts/deps.sh installs it)"
  exit 77
}
system_xml=/usr/share/mime/packages/freedesktop.org.xml
[ -f "$system_xml" ] || skip "no $system_xml: shared-mime-info is not installed"
command -v update-mime-database >/dev/null || skip "no update-mime-database: shared-mime-info is not installed"
command -v gio >/dev/null || skip "no gio: libglib2.0-bin is not installed"
command -v xdg-mime >/dev/null || skip "no xdg-mime: xdg-utils is not installed"
# Outside a desktop session xdg-mime asks mimetype, else file(1), which
# knows nothing of shared-mime-info and would test nothing here.
command -v mimetype >/dev/null || skip "no mimetype: libfile-mimeinfo-perl is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source_dir/desktop/tests/fixtures.sh"
make_fixtures "$work/files" "$vmconvrt" "$vmgen" "$source_dir/samples/house.pic"

data=$work/data
mkdir -p "$data/mime/packages" "$work/home"
cp "$system_xml" "$source_dir/desktop/vmconvrt.xml" "$data/mime/packages/"
# No desktop session, no user database, no virtual file systems: only the
# private database answers.
in_session() {
  env -i PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$data" \
    GIO_USE_VFS=local "$@"
}
# Anything it says is a complaint about our XML.
messages=$(in_session update-mime-database "$data/mime" 2>&1)
if [ -n "$messages" ]; then
  echo "update-mime-database: $messages" >&2
  exit 1
fi

failures=0
check() {
  local what=$1 name=$2 expected=$3 got=$4
  if [ "$got" != "$expected" ]; then
    echo "$what $name: expected $expected, got '$got'" >&2
    failures=$((failures + 1))
  fi
}

backend=$(cd "$work/files" && in_session XDG_UTILS_DEBUG_LEVEL=1 xdg-mime query filetype house 2>&1 >/dev/null)
case $backend in
  *"Running mimetype "*) ;;
  *) echo "xdg-mime did not ask mimetype: $backend" >&2; exit 1 ;;
esac

v2=image/x-vellumark-v2 picture=image/x-vellumark-picture pgm=image/x-portable-graymap
pcx=image/vnd.zbrush.pcx none=application/octet-stream
cases=(
  house.pic "$v2"      house "$v2"          house.dat "$v2"        packing-1 "$v2"
  house.st "$picture"  house-r "$picture"   pm-second "$picture"   ten-entries "$picture"
  vga13-raw "$picture" vga13-packed "$picture"  ega10-raw "$picture"  ega10-packed "$picture"
  bitmap-raw "$picture" bitmap-packed "$picture" cga4-raw "$picture" cga4-packed "$picture"
  plain.pgm "$pgm"     plain-pgm "$pgm"
  house.pcc "$pcx"     house-pcx "$pcx"
  count-256 "$none"    scheme-2 "$none"     packing-3 "$none"
)
[ -f "$work/files/netpbm-pgm" ] && cases+=(netpbm-pgm "$pgm")
cd "$work/files"
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  name=${cases[i]} expected=${cases[i + 1]}
  got=$(in_session gio info -a standard::content-type "$name" | sed -n 's/^ *standard::content-type: //p')
  check "gio info" "$name" "$expected" "$got"
  check "xdg-mime query filetype" "$name" "$expected" "$(in_session xdg-mime query filetype "$name")"
done

check comment image/x-vellumark-v2 "house.pic: Vellumark 2.x picture" "$(in_session mimetype -d house.pic)"
check comment image/x-vellumark-picture "house.st: Vellumark 3.0 picture file" "$(in_session mimetype -d house.st)"
for type in "$v2" "$picture"; do
  check "generic icon of" "$type" image-x-generic "$(sed -n "s|^$type:||p" "$data/mime/generic-icons")"
done

[ "$failures" -eq 0 ] || exit 1
echo "gio and xdg-mime (through mimetype) name all $((${#cases[@]} / 2)) files as expected"
