#!/usr/bin/env bash
# Builds the Debian package, checks that it depends on the format libraries,
# installs it with dpkg, converts the bundled sample with the installed
# program (to a picture file and PCX, to PNG and back) and shows its manual
# page once.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh dpkg-dev file groff man-db
dir=build-package
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/vmconvrt_*.deb | head -n 1)
dpkg-deb --info "$deb"

# dpkg-shlibdeps names the shared libraries the program links.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libspng0 libgif7 libtiff6; do
  if ! grep -Eq "(^|, )$library( |,|$)" <<<"$depends"; then
    echo "the package does not depend on $library: Depends: $depends" >&2
    exit 1
  fi
done
dpkg -i "$deb"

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
echo "installed vmconvrt converted the sample: $(wc -c <"$work/house.pcc") bytes of PCX," \
     "$(wc -c <"$work/house.png") bytes of PNG, and the PNG back to the same picture file"
