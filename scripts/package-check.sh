#!/usr/bin/env bash
# Builds the Debian packages (vmconvrt, libvmconvrt1, libvmconvrt-dev,
# python3-vmconvrt), checks that they depend on the format libraries (the
# Python one on the library and Pillow), installs them with dpkg, opens the
# sample with Pillow through the installed plugin,
# converts the bundled sample with the installed program (to a picture file
# and PCX, to PNG and back), builds the C check against the installed header
# and library through pkg-config and through CMake's find_package, has it
# convert a corpus as the program does, and shows the manual page once.
# Then the desktop as installed: the sample's file type by gio and xdg-mime,
# what --info tells of it, and its thumbnails by GNOME's own factory (or,
# where its sandbox cannot run, by the thumbnailer entry's Exec line).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh dpkg-dev file groff man-db gcc gir1.2-gnomedesktop-3.0 bubblewrap python3-gi
dir=build-package
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
debs=("$dir"/vmconvrt_*.deb "$dir"/libvmconvrt1_*.deb "$dir"/libvmconvrt-dev_*.deb "$dir"/python3-vmconvrt_*.deb)
for deb in "${debs[@]}"; do dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'; done

# dpkg-shlibdeps names the shared libraries the binaries link; the format
# libraries, opened by name, are named by hand.
needs() {  # needs DEB LIBRARY...
  local deb=$1 depends
  shift
  depends=$(dpkg-deb --field "$deb" Depends)
  for library in "$@"; do
    if ! grep -Eq "(^|, )$library( |,|$)" <<<"$depends"; then
      echo "$(basename "$deb") does not depend on $library: Depends: $depends" >&2
      exit 1
    fi
  done
}
needs "${debs[0]}" libc6 libspng0 libgif7 libtiff6 libjpeg62-turbo libwebp7 libwebpdemux2 libimagequant0
needs "${debs[1]}" libc6 libspng0 libgif7 libtiff6 libjpeg62-turbo libwebp7 libwebpdemux2 libimagequant0
needs "${debs[2]}" libvmconvrt1
needs "${debs[3]}" libvmconvrt1 python3 python3-pil
# (grep -q would end the listing's pipe early: pipefail counts that.)
grep -q 'usr/lib/python3/dist-packages/vmconvrt/pillow.py' <<<"$(dpkg-deb --contents "${debs[3]}")" ||
  { echo "python3-vmconvrt lacks the module" >&2; exit 1; }
grep -q 'libvmconvrt.so.1' <<<"$(dpkg-deb --contents "${debs[1]}")" || { echo "libvmconvrt1 lacks its library" >&2; exit 1; }
program_files=$(dpkg-deb --contents "${debs[0]}")
for file in ./usr/bin/vmconvrt-thumbnailer ./usr/share/thumbnailers/vmconvrt.thumbnailer ./usr/share/mime/packages/vmconvrt.xml; do
  grep -q " $file\$" <<<"$program_files" || { echo "vmconvrt lacks $file" >&2; exit 1; }
done
dpkg -i "${debs[@]}"
library=$(dpkg -L libvmconvrt1 | grep '/libvmconvrt\.so\.1$')
grep -q 'SONAME *libvmconvrt.so.1' <<<"$(objdump -p "$library")" || { echo "no soname libvmconvrt.so.1" >&2; exit 1; }
# Only the interface's symbols, under their version.
if nm -D --defined-only "$library" |
   awk '{print $3}' | grep -v '^vmc_' | grep -v '^VMCONVRT_1$' | grep .; then
  echo "libvmconvrt.so.1 exports more than its vmc_ calls" >&2
  exit 1
fi

# The installed module finds the installed library by its soname, and Pillow
# opens the sample through the plugin.
size=$(env -u PYTHONPATH -u VMCONVRT_LIBRARY /usr/bin/python3 -c \
  'import vmconvrt.pillow; from PIL import Image; print(Image.open("samples/house.pic").size)')
[ "$size" = "(320, 200)" ] || { echo "Pillow opened the sample as $size, not (320, 200)" >&2; exit 1; }
env -u PYTHONPATH -u VMCONVRT_LIBRARY /usr/bin/python3 -c 'import vmconvrt.pillow; from PIL import Image
im = Image.open("samples/house.pic"); im.load(); assert im.format == "VELLUMARK2" and im.mode == "P", im'

groff -ww -z -man docs/vmconvrt.1 2>&1 | { ! grep .; }
MANPAGER=cat MANWIDTH=80 man vmconvrt | head -n 20

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/house.pic "$work/"
(
  cd "$work"
  /usr/bin/vmconvrt house.pic </dev/null
  /usr/bin/vmconvrt house.st </dev/null
  /usr/bin/vmconvrt house.pic house.png </dev/null
  /usr/bin/vmconvrt house.png back.st </dev/null
) >/dev/null
test -s "$work/house.st" && test -s "$work/house.pcc" && test -s "$work/house.png"
pngcheck -q "$work/house.png"
# The PNG holds the picture's pixels and map exactly: back through it, the
# same picture file.
cmp "$work/house.st" "$work/back.st"
# The C interface from C, against the installed files only.
cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/c_check" capi/tests/c_check.c $(pkg-config --cflags --libs vmconvrt)
./scripts/c-check.sh /usr/bin/vmconvrt "$PWD/$dir/tools/vmgen" "$work/c_check" "$work/corpus"
mkdir -p "$work/cmake-user"
cat >"$work/cmake-user/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(user C)
find_package(vmconvrt REQUIRED)
add_executable(c_check $PWD/capi/tests/c_check.c)
target_link_libraries(c_check PRIVATE vmconvrt::vmconvrt)
add_executable(c_check_static $PWD/capi/tests/c_check.c)
target_link_libraries(c_check_static PRIVATE vmconvrt::static)
CMAKE
cmake -S "$work/cmake-user" -B "$work/cmake-user/build" -G Ninja >/dev/null
cmake --build "$work/cmake-user/build" >/dev/null
"$work/cmake-user/build/c_check" "$work/corpus/manifest"
"$work/cmake-user/build/c_check_static" "$work/corpus/manifest"

# The desktop's own tools name the sample's type from the installed
# database (dpkg's trigger has run update-mime-database), by name and by magic.
cp samples/house.pic "$work/house"
for name in samples/house.pic "$work/house"; do
  type=$(GIO_USE_VFS=local gio info -a standard::content-type "$name" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = image/x-vellumark-v2 ] || { echo "gio: $name is $type" >&2; exit 1; }
done
[ "$(xdg-mime query filetype samples/house.pic)" = image/x-vellumark-v2 ]

# --info tells every fact of the sample and of its picture file, and the
# JSON is what Python's json reads.
/usr/bin/vmconvrt --info samples/house.pic "$work/house.st"
/usr/bin/vmconvrt --info=json samples/house.pic "$work/house.st" | /usr/bin/python3 -c '
import json, sys
want = {"v2": ["width", "height", "packing", "color_byte", "layout", "colors_in_map", "colors_used"],
        "picture": ["width", "height", "layout", "colors_in_map", "colors_used", "scheme", "packed_bytes",
                    "raw_bytes", "chunks"]}
told = [json.loads(line) for line in sys.stdin]
assert [t["kind"] for t in told] == ["v2", "picture"], told
for t in told:
    missing = [key for key in want[t["kind"]] if key not in t]
    assert not missing, (t["file"], missing)
assert [c["tag"] for c in told[1]["chunks"]] == ["PM", "CM"], told[1]
'
/usr/bin/python3 desktop/tests/thumbnail_check.py factory samples/house.pic "$work/factory"

echo "installed vmconvrt converted the sample: $(wc -c <"$work/house.pcc") bytes of PCX," \
     "$(wc -c <"$work/house.png") bytes of PNG, and the PNG back to the same picture file;" \
     "Pillow opened it as $size"
